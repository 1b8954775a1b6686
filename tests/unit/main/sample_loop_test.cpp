/*
 * Tests run_sample_loop. The loop watches a connection-loss queue, the session's end flag and a
 * queue of encoded pictures, writes each picture through a callback and updates the UI status.
 * LoopFixture builds the queues and shared state a session would have and keeps the sending ends.
 * This lets each test choose what is queued, when events happen, and when a queue closes. The
 * outcomes checked: a closed picture queue fails with "capture arrêtée"; a loss or an end request
 * returns success. A write failure ends the loop only once more than thirty seconds have passed
 * since stream start, and the first successful write switches waiting to in_session.
 * choose_starting_screen is tested at the end.
 */
#include "main/sample_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "main/session.h"

namespace qa {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The last byte is the tag, so callbacks can tell pictures apart through bytes().back(). The
// result is dereferenced unchecked, so from_bytes must accept these five bytes.
EncodedFrame frame(uint8_t tag) {
  return *EncodedFrame::from_bytes({0, 0, 0, 1, tag});
}

// A session's three event sources and the shared state, with the sending ends kept by the test.
struct LoopFixture {
  LoopFixture() {
    // The loss queue holds one notice. The picture queue uses make_queue's default capacity.
    std::tie(lost_tx, lost_rx) = make_queue<Notice>(1);
    std::tie(frames_tx, frames_rx) = make_queue<EncodedFrame>();
    // Status starts as waiting, so tests can see it change after the first successful write.
    shared.set_status(UiStatus::waiting());
    watch = shared.begin_session();
  }

  // stream_start defaults to now, which keeps every write failure inside the thirty-second grace
  // unless a test passes an earlier time.
  Status run(const WriteSample& write, Clock::time_point stream_start = Clock::now()) {
    return run_sample_loop(lost_rx, watch, frames_rx, write, stream_start, shared);
  }

  UiStatus status() const { return shared.view().status; }

  Sender<Notice> lost_tx;
  Receiver<Notice> lost_rx;
  Sender<EncodedFrame> frames_tx;
  Receiver<EncodedFrame> frames_rx;
  UiShared shared;
  SessionWatch watch;
};

// The boundary is strict: exactly 30 s does not end the session and 30 s plus 1 ns does. A
// negative elapsed time, a start in the future, never ends it.
TEST(WriteGrace, AFailureEndsTheSessionOnlyPastThirtySeconds) {
  struct Case {
    std::chrono::nanoseconds elapsed;
    bool ends;
  };
  const Case cases[] = {{0ns, false},      {-5s, false},     {29'999ms, false}, {30s, false},
                        {30s + 1ns, true}, {30'500ms, true}, {10min, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(write_failure_ends_session(c.elapsed), c.ends) << c.elapsed.count() << " ns";
  }
}

TEST(SampleLoop, ClosedFramesQueueEndsWithCaptureStoppedAndLeavesTheStatus) {
  LoopFixture f;
  // Resetting the only sender closes the picture queue. No write happens, so the status stays
  // waiting.
  f.frames_tx.reset();
  auto result = f.run([](const EncodedFrame&) -> Status { return {}; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "capture arrêtée");
  EXPECT_EQ(f.status(), UiStatus::waiting());
}

// Pictures 0, 1 and 2 are written in order before the closed queue ends the loop with an error.
// Those successful writes leave the status at in_session.
TEST(SampleLoop, PicturesQueuedBeforeTheEndAreStillWritten) {
  LoopFixture f;
  for (uint8_t i = 0; i < 3; ++i) f.frames_tx.try_send(frame(i));
  f.frames_tx.reset();
  std::vector<uint8_t> written;
  auto result = f.run([&](const EncodedFrame& picture) -> Status {
    written.push_back(picture.bytes().back());
    return {};
  });
  EXPECT_FALSE(result);
  EXPECT_EQ(written, (std::vector<uint8_t>{0, 1, 2}));
  EXPECT_EQ(f.status(), UiStatus::in_session());
}

TEST(SampleLoop, LostConnectionAndEndSessionEndWithSuccess) {
  {
    // A fresh fixture in each block keeps a queued notice or raised flag from reaching the next
    // check.
    LoopFixture f;
    f.lost_tx.try_send(Notice{});
    EXPECT_TRUE(f.run([](const EncodedFrame&) -> Status { return {}; }));
  }
  {
    LoopFixture f;
    f.shared.raise_end_session();
    EXPECT_TRUE(f.run([](const EncodedFrame&) -> Status { return {}; }));
  }
  {
    // From another thread while the loop sleeps.
    LoopFixture f;
    // The flag is raised 20 ms later, while the loop has nothing to read, so the loop must notice
    // it without any queue activity. The join comes after run so the thread never outlives f.
    std::thread raiser([&] {
      std::this_thread::sleep_for(20ms);
      f.shared.raise_end_session();
    });
    EXPECT_TRUE(f.run([](const EncodedFrame&) -> Status { return {}; }));
    raiser.join();
  }
}

// Only one picture is ever queued. If the loop missed an event sent during the write, it would
// wait forever instead of returning success after one write.
TEST(SampleLoop, EventsArrivingDuringAWriteAreSeenByTheNextTurn) {
  for (bool by_loss : {true, false}) {
    LoopFixture f;
    f.frames_tx.try_send(frame(1));
    int writes = 0;
    auto result = f.run([&](const EncodedFrame&) -> Status {
      ++writes;
      if (by_loss) {
        f.lost_tx.try_send(Notice{});
      } else {
        f.shared.raise_end_session();
      }
      return {};
    });
    EXPECT_TRUE(result);
    EXPECT_EQ(writes, 1);
  }
}

// All 1000 pictures and the loss notice are ready before the loop starts. Fewer than 1000 writes
// shows the loop looks at the loss without first draining every picture.
TEST(SampleLoop, AlwaysReadyPicturesDoNotStarveALoss) {
  LoopFixture f;
  constexpr int kPictures = 1000;
  for (int i = 0; i < kPictures; ++i) f.frames_tx.try_send(frame(0));
  f.lost_tx.try_send(Notice{});
  int writes = 0;
  auto result = f.run([&](const EncodedFrame&) -> Status {
    ++writes;
    return {};
  });
  EXPECT_TRUE(result);
  EXPECT_LT(writes, kPictures);
}

// seen records the status as each write begins. It is waiting for tags 0, 1 and 2 and in_session
// for 3 and 4, so the switch follows the first success and a later failure within the grace does
// not undo it. Tag 4 closes the sender during its own write, so the loop ends with "capture
// arrêtée".
TEST(SampleLoop, EarlyWriteFailuresAreSilentAndTheFirstSuccessSetsInSession) {
  LoopFixture f;
  for (uint8_t i = 0; i < 5; ++i) f.frames_tx.try_send(frame(i));
  std::vector<UiStatus> seen;
  auto result = f.run([&](const EncodedFrame& picture) -> Status {
    seen.push_back(f.status());
    const uint8_t tag = picture.bytes().back();
    if (tag == 4) f.frames_tx.reset();
    // 0 and 1 fail, 2 succeeds, 3 fails again: the status stays in_session.
    if (tag == 0 || tag == 1 || tag == 3) return fail("not yet");
    return {};
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "capture arrêtée");
  const std::vector<UiStatus> expected = {UiStatus::waiting(), UiStatus::waiting(),
                                          UiStatus::waiting(), UiStatus::in_session(),
                                          UiStatus::in_session()};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(f.status(), UiStatus::in_session());
}

// The stream started 30.5 s ago, already past the grace. The first failure ends the loop with its
// own message and the second picture is never written. No write succeeded, so the status stays
// waiting.
TEST(SampleLoop, AWriteFailurePastTheGraceEndsWithThatFailure) {
  LoopFixture f;
  f.frames_tx.try_send(frame(1));
  f.frames_tx.try_send(frame(2));
  int writes = 0;
  auto result = f.run(
      [&](const EncodedFrame&) -> Status {
        ++writes;
        return fail("flux vidéo en échec");
      },
      Clock::now() - 30'500ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "flux vidéo en échec");
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(f.status(), UiStatus::waiting());
}

// The x offset of 800 times index places the screens side by side. An empty list is an error, no
// primary gives index 0, and a primary in third place gives index 2.
TEST(StartingScreen, MainDisplayElseTheFirst) {
  auto screen = [](uint64_t index, bool primary) {
    return ScreenInfo{index, "écran", 800, 600, static_cast<int32_t>(800 * index), 0, primary};
  };
  auto none = choose_starting_screen({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "aucun écran détecté");

  auto first = choose_starting_screen({screen(0, false), screen(1, false)});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->index, 0u);

  auto main_third = choose_starting_screen({screen(0, false), screen(1, false), screen(2, true)});
  ASSERT_TRUE(main_third);
  EXPECT_EQ(main_third->index, 2u);
}

}  // namespace
}  // namespace qa
