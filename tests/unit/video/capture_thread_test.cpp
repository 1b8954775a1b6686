#include "video/capture_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "support/fake_platform/fake_platform.h"
#include "support/video_check/h264_decoder.h"
#include "support/video_check/test_pattern.h"
#include "video/convert.h"
#include "video/encoder/h264_encoder.h"

namespace qa {
namespace {

using namespace std::chrono_literals;
using platform::Display;
using test_support::FakeOp;
using test_support::FakePlatform;

const Display kWide{11, {0, 0, 640, 360}, true, "Large"};
const Display kSmall{22, {640, 0, 320, 240}, false, "Petit"};

// What the fake draws: the test pattern at global coordinates, with the capture's number written
// in its top-left corner as 8 black or white 32 × 32 squares, lowest bit first, so that a decoded
// picture tells which capture it shows even when the queue dropped some.
constexpr uint32_t kSquare = 32;
test_support::Rgb numbered_pattern(int32_t x, int32_t y, uint64_t capture) {
  if (x >= 0 && y >= 0 && x < int32_t(8 * kSquare) && y < int32_t(kSquare)) {
    const bool set = (capture >> (x / kSquare)) & 1;
    return set ? test_support::Rgb{255, 255, 255} : test_support::Rgb{0, 0, 0};
  }
  const auto c = test::pattern_colour(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0);
  return {c.r, c.g, c.b};
}

uint64_t capture_number(const I420Picture& picture) {
  uint64_t number = 0;
  for (uint32_t bit = 0; bit < 8; ++bit) {
    const uint8_t luma = picture.y()[size_t{kSquare / 2} * picture.width() + bit * kSquare + 16];
    if (luma > 128) number |= uint64_t{1} << bit;
  }
  return number;
}

// The I420 picture the capture thread should make of a display's capture number `capture`.
I420Picture expected_picture(const Display& display, uint64_t capture = 0) {
  const auto w = static_cast<uint32_t>(display.bounds.width);
  const auto h = static_cast<uint32_t>(display.bounds.height);
  test::PatternImage image{w, h, platform::PixelOrder::rgba,
                           std::vector<uint8_t>(size_t{w} * h * 4)};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const auto c =
          numbered_pattern(int32_t(x + display.bounds.x), int32_t(y + display.bounds.y), capture);
      uint8_t* p = &image.bytes[(size_t{y} * w + x) * 4];
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
    }
  }
  I420Picture picture;
  convert_to_i420(image.view(), picture);
  return picture;
}

class CaptureThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform->set_displays({kWide, kSmall});
    platform->set_pattern(numbered_pattern);
  }

  // Starts the thread on `index` with stderr captured, as a session does.
  void start(uint64_t index) {
    screens = screen_state_for(index);
    testing::internal::CaptureStderr();
    capturing = true;
    frames = start_video(platform, screens, stop).value();
  }

  // For the tests that decode every picture: the thread may capture only as many pictures ahead
  // of those taken as the queue holds, so that none is dropped. A dropped picture is the thread's
  // right, but it leaves the test's decoder without the reference of the next one
  // ("DecodeFrameNoDelay failed: 2"), which a slow test thread met now and then.
  void keep_every_frame() {
    keep_every_frame_ = true;
    platform->limit_captures(taken_ + kFramesCapacity);
  }

  // The next frame, or nullopt once the queue has ended (fails the test after a long wait).
  std::optional<EncodedFrame> next_frame() {
    auto frame = frames.receive_for(20s);
    if (!frame && !frames.ended()) ADD_FAILURE() << "no frame within 20 s";
    if (frame && keep_every_frame_) platform->limit_captures(++taken_ + kFramesCapacity);
    return frame;
  }

  // Waits for the thread's end and returns what it printed on standard error.
  std::string wait_for_end() {
    platform->limit_captures(std::numeric_limits<size_t>::max());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!frames.ended() && std::chrono::steady_clock::now() < deadline) {
      frames.receive_for(100ms);
    }
    EXPECT_TRUE(frames.ended()) << "capture thread still running";
    capturing = false;
    return testing::internal::GetCapturedStderr();
  }

  void TearDown() override {
    stop->store(true);
    if (capturing) wait_for_end();
  }

  // The state a session builds; an index past the list names a screen that has gone.
  static ScreenState screen_state_for(uint64_t index) {
    ScreenState state = ScreenState::starting_with(
        list_screens_step(index == 1 ? kSmall : kWide, index == 1 ? 1 : 0));
    state.selected->store(index);
    return state;
  }

  // What a switch does: zone first, then selected.
  static void switch_to(ScreenState& state, const Display& display, uint64_t index) {
    state.zone->store(zone_of(list_screens_step(display, index)));
    state.selected->store(index);
  }

  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
  StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  ScreenState screens;
  Receiver<EncodedFrame> frames;
  bool capturing = false;

 private:
  bool keep_every_frame_ = false;
  size_t taken_ = 0;
};

TEST_F(CaptureThreadTest, VideoShowsTheCapturedScreenWithAnIdrEvery30thPicture) {
  keep_every_frame();
  start(0);
  std::vector<EncodedFrame> received;
  const auto began = std::chrono::steady_clock::now();
  while (received.size() < 62) {
    auto frame = next_frame();
    ASSERT_TRUE(frame);
    received.push_back(std::move(*frame));
  }
  // Paced, not as fast as the pictures can be made.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 61 * kPicturePeriod - 5ms);
  stop->store(true);
  EXPECT_EQ(wait_for_end(), "");

  auto decoder = test::H264Decoder::create();
  ASSERT_TRUE(decoder);
  std::optional<uint64_t> first, previous;
  for (const EncodedFrame& frame : received) {
    auto decoded = decoder->decode(frame.bytes());
    ASSERT_TRUE(decoded && *decoded);
    ASSERT_EQ((*decoded)->width(), 640u);
    ASSERT_EQ((*decoded)->height(), 360u);
    const uint64_t capture = capture_number(**decoded);
    if (previous) {
      EXPECT_GT(capture, *previous);
    }
    if (!first) first = capture;
    previous = capture;
    EXPECT_EQ(test::is_idr(frame.bytes()), capture % 30 == 0) << "capture " << capture;
    EXPECT_GE(test::psnr(**decoded, expected_picture(kWide, capture)), 35.0)
        << "capture " << capture;
  }
  EXPECT_EQ(first, 0u);
  for (const platform::Rect& area : platform->captured_areas()) EXPECT_EQ(area, kWide.bounds);
}

TEST_F(CaptureThreadTest, SwitchToAScreenOfAnotherSizeStartsWithAnIdrAtTheNewSize) {
  keep_every_frame();
  start(0);
  auto decoder = test::H264Decoder::create();
  ASSERT_TRUE(decoder);
  for (int n = 0; n < 3; ++n) {
    auto frame = next_frame();
    ASSERT_TRUE(frame);
    ASSERT_TRUE(decoder->decode(frame->bytes()));
  }
  switch_to(screens, kSmall, 1);
  const I420Picture expected = expected_picture(kSmall);
  bool switched = false;
  for (int n = 0; n < 10 && !switched; ++n) {
    auto frame = next_frame();
    ASSERT_TRUE(frame);
    auto decoded = decoder->decode(frame->bytes());
    ASSERT_TRUE(decoded && *decoded) << decoded.error().message();
    if ((*decoded)->width() == 320) {
      switched = true;
      EXPECT_TRUE(test::is_idr(frame->bytes()));
      EXPECT_EQ((*decoded)->height(), 240u);
      EXPECT_GE(test::psnr(**decoded, expected), 35.0);
    } else {
      EXPECT_FALSE(test::is_idr(frame->bytes()));
    }
  }
  EXPECT_TRUE(switched);
  auto after = next_frame();
  ASSERT_TRUE(after);
  EXPECT_FALSE(test::is_idr(after->bytes()));
  EXPECT_EQ(platform->captured_areas().back(), kSmall.bounds);
  stop->store(true);
  EXPECT_EQ(wait_for_end(), "");
}

// The switch has already moved `zone` to the requested screen; the capture thread puts both the
// selection and the zone back on the screen it still shows.
TEST_F(CaptureThreadTest, FailedSwitchGoesBackToTheCapturedScreen) {
  start(0);
  ASSERT_TRUE(next_frame());
  screens.zone->store(Zone{640, 0, 320, 240});
  screens.selected->store(7);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (screens.selected->load() != 0 && std::chrono::steady_clock::now() < deadline) {
    frames.receive_for(50ms);
  }
  EXPECT_EQ(screens.selected->load(), 0u);
  EXPECT_EQ(screens.zone->load(), (Zone{0, 0, 640, 360}));
  auto frame = next_frame();
  ASSERT_TRUE(frame);
  stop->store(true);
  EXPECT_EQ(wait_for_end(), "Changement d'écran impossible : écran inconnu\n");
  EXPECT_EQ(platform->captured_areas().back(), kWide.bounds);
}

TEST_F(CaptureThreadTest, FailuresEndTheCaptureWithOneLine) {
  const struct {
    const char* name;
    std::function<void(FakePlatform&)> script;
    uint64_t index;
    std::string line;
  } cases[] = {
      {"unknown screen", [](FakePlatform&) {}, 2, "Capture interrompue : écran inconnu\n"},
      {"displays not listed",
       [](FakePlatform& p) { p.inject_failure(FakeOp::active_displays, "liste refusée"); }, 0,
       "Capture interrompue : liste refusée\n"},
      {"capturer not opened",
       [](FakePlatform& p) { p.inject_failure(FakeOp::open_capturer, "capture refusée"); }, 0,
       "Capture interrompue : capture refusée\n"},
      {"capture fails", [](FakePlatform& p) { p.inject_failure(FakeOp::capture, "image perdue"); },
       0, "Capture interrompue : image perdue\n"},
      {"picture too large for the encoder",
       [](FakePlatform& p) {
         p.set_displays({Display{5, {0, 0, 2000, 4100}, true, {}}});
       },
       0, std::string("Capture interrompue : ") + kEncoderMaxResolution + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform = std::make_shared<FakePlatform>();
    platform->set_displays({kWide, kSmall});
    c.script(*platform);
    start(c.index);
    EXPECT_EQ(frames.receive_for(20s), std::nullopt);
    EXPECT_EQ(wait_for_end(), c.line);
  }
}

TEST_F(CaptureThreadTest, CapturedDisplayDisconnectedEndsTheCapture) {
  start(0);
  ASSERT_TRUE(next_frame());
  platform->set_displays({kSmall});
  while (frames.receive_for(20s)) {
  }
  EXPECT_EQ(wait_for_end(), "Capture interrompue : écran introuvable\n");
}

TEST_F(CaptureThreadTest, FullQueueDropsNewFramesWithoutSlowingTheCapture) {
  start(0);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (platform->capture_requests() < 6 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GE(platform->capture_requests(), 6u);
  auto first = frames.try_receive();
  auto second = frames.try_receive();
  ASSERT_TRUE(first && second);
  // The two kept are the oldest: the stream's first picture is one of them.
  EXPECT_TRUE(test::is_idr(first->bytes()));
  EXPECT_FALSE(test::is_idr(second->bytes()));
  stop->store(true);
  EXPECT_EQ(wait_for_end(), "");
}

// A display without a size gives no picture but does not end the capture: once it has a size
// again the video starts, with an IDR picture.
TEST_F(CaptureThreadTest, EmptyDisplaysAreSkippedUntilTheyHaveASize) {
  platform->set_displays({Display{3, {0, 0, 0, 768}, true, {}}});
  start(0);
  EXPECT_EQ(frames.receive_for(300ms), std::nullopt);
  EXPECT_FALSE(frames.ended());
  platform->set_displays({Display{3, {0, 0, 320, 240}, true, {}}});
  auto frame = next_frame();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(test::is_idr(frame->bytes()));
  stop->store(true);
  EXPECT_EQ(wait_for_end(), "");
}

// The capture itself may come back empty (a display shrinking to nothing): skipped the same way.
TEST_F(CaptureThreadTest, EmptyCapturesAreSkippedAndStopEndsWithoutALine) {
  platform->set_displays({Display{3, {0, 0, 1, 1}, true, {}}});
  start(0);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (platform->capture_requests() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GE(platform->capture_requests(), 3u);
  EXPECT_EQ(frames.try_receive(), std::nullopt);
  stop->store(true);
  EXPECT_EQ(wait_for_end(), "");
}

TEST_F(CaptureThreadTest, StopSetBeforeTheStartCapturesNothing) {
  stop->store(true);
  start(0);
  EXPECT_EQ(wait_for_end(), "");
  EXPECT_EQ(platform->capture_requests(), 0u);
}

}  // namespace
}  // namespace qa
