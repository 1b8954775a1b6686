/*
 * Checks command application against FakePlatform, whose input log records each posted event as a
 * line of text. move_target and apply_command are exercised directly on an injector opened from
 * the fake. The fixture then runs spawn_input_thread with a shared fake, console recorder and
 * SharedZone, feeds commands through the returned Sender and reads the log. The thread reads the
 * zone for each command it takes, reports a failed command on the console and goes on. When the
 * last sender goes or hold.end() is called, it releases held keys and closes its injector, which
 * logs "closed" last.
 */
#include "input/input_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "support/fake_platform/fake_platform.h"
#include "support/session_rig/line_recorder.h"

namespace qa {
namespace {

using namespace std::chrono_literals;
using test_support::FakeOp;
using test_support::FakePlatform;
using Log = std::vector<std::string>;

TEST(MoveTarget, FractionsOfTheZoneCutTowardZero) {
  struct Case {
    Move move;
    Zone zone;
    std::pair<int32_t, int32_t> expected;
  };
  // Fractions are held to 0..1, so -3 gives 0 and 7 gives 800 in a zone 800 high, while 1 lands
  // one past the last pixel (100 + 1920 = 2020). Products are cut toward zero: 0.0005 × 1000 = 0.5
  // gives 0 and 0.9999 × 3 gives 2. In the wide case 2147483000 + 4294967295 passes the int32 top
  // and stays at 2147483647. A NaN counts as 0, so x stays at the left edge, 10.
  std::vector<Case> cases = {
      {{0, 0}, {100, 50, 1920, 1080}, {100, 50}},
      {{1, 1}, {100, 50, 1920, 1080}, {2020, 1130}},  // the first point past the zone
      {{-3, 7}, {0, 0, 1000, 800}, {0, 800}},
      {{0.3, 0.0005}, {0, 0, 1000, 1000}, {300, 0}},
      {{0.5, 0.5}, {-1440, -900, 1440, 900}, {-720, -450}},
      {{0.5, 0.25}, {1920, 0, 1280, 1024}, {2560, 256}},
      {{0.9999, 0.9999}, {0, 0, 3, 3}, {2, 2}},
      // Near the ends of the coordinate range the sum is held, not wrapped.
      {{1, 1}, {2147483000, -2147483000, 4294967295u, 10}, {2147483647, -2147482990}},
      {{std::nan(""), 0.5}, {10, 10, 100, 100}, {10, 60}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(move_target(c.move, c.zone), c.expected) << c.move.x << "," << c.move.y;
  }
}

// Button names other than the three lowercase ones, "RIGHT" and "" included, press left. A
// one-character Key is posted by code point (é gives U+00E9); lowercase names pass through; "ab",
// "Escape", "F1" and "" post nothing. Scroll posts vertical before horizontal and skips a zero
// axis. Empty text, CtrlAltDel and SelectScreen post nothing, yet every case still succeeds.
TEST(ApplyCommand, EachVariantPostsTheExpectedEvents) {
  struct Case {
    Command command;
    Log expected;
  };
  const Zone zone{1920, 0, 1280, 1024};
  std::vector<Case> cases = {
      {{Move{0.5, 0.25}}, {"move 2560 256"}},
      {{Button{"left", true}}, {"button left down"}},
      {{Button{"right", false}}, {"button right up"}},
      {{Button{"middle", true}}, {"button middle down"}},
      {{Button{"RIGHT", true}}, {"button left down"}},
      {{Button{"", false}}, {"button left up"}},
      {{Scroll{2, -1}}, {"scroll vertical -1", "scroll horizontal 2"}},
      {{Scroll{0, 3}}, {"scroll vertical 3"}},
      {{Scroll{-4, 0}}, {"scroll horizontal -4"}},
      {{Scroll{0, 0}}, {}},
      {{Key{"a", true}}, {"key U+0061 down"}},
      {{Key{"é", false}}, {"key U+00E9 up"}},
      {{Key{"😀", true}}, {"key U+1F600 down"}},
      {{Key{"return", true}}, {"key return down"}},
      {{Key{"meta", true}}, {"key meta down"}},
      {{Key{"pagedown", false}}, {"key pagedown up"}},
      {{Key{"f12", true}}, {"key f12 down"}},
      {{Key{"delete", true}}, {"key delete down"}},
      {{Key{"ab", true}}, {}},
      {{Key{"Escape", true}}, {}},
      {{Key{"F1", true}}, {}},
      {{Key{"", true}}, {}},
      {{Text{"Grüße 😀"}}, {"text Grüße 😀"}},
      {{Text{""}}, {}},
      {{CtrlAltDel{}}, {}},
      {{SelectScreen{1}}, {}},
  };
  for (const auto& c : cases) {
    // A fresh fake per case keeps each log to that case's events; the log is cleared inside the
    // block, before the injector is dropped.
    FakePlatform fake;
    {
      auto injector = fake.open_injector();
      ASSERT_TRUE(injector);
      EXPECT_TRUE(apply_command(**injector, c.command, zone));
      EXPECT_EQ(fake.input_log(), c.expected) << c.command.value.index();
      fake.clear_input_log();
    }
  }
}

TEST(ApplyCommand, FailedVerticalScrollSkipsTheHorizontalPart) {
  FakePlatform fake;
  fake.inject_failure(FakeOp::scroll, "wheel gone", 1);
  auto injector = fake.open_injector();
  auto status = apply_command(**injector, Command{Scroll{5, 1}}, Zone{});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "wheel gone");
  // The vertical part's error is returned as is, and the horizontal part is never posted.
  EXPECT_EQ(fake.input_log(), (Log{"scroll vertical 1 failed"}));
}

using RecordingConsole = test::LineRecorder;

class InputThread : public ::testing::Test {
 protected:
  std::shared_ptr<FakePlatform> fake = std::make_shared<FakePlatform>();
  std::shared_ptr<RecordingConsole> console = std::make_shared<RecordingConsole>();
  // Shared with the thread, which reads it again for each command it takes.
  std::shared_ptr<SharedZone> zone = std::make_shared<SharedZone>(Zone{0, 0, 1000, 500});

  // Waits for the thread's injector to close, which it does last.
  void wait_closed(size_t entries) {
    ASSERT_TRUE(fake->wait_for_input(entries, 10s));
    Log log = fake->input_log();
    ASSERT_EQ(log.back(), "closed");
  }
};

TEST_F(InputThread, AppliesInOrderWithTheZoneOfEachCommandAndReleasesHeldKeysAtTheEnd) {
  auto [commands, hold] = spawn_input_thread(fake, zone, console).value();
  commands.try_send(Command{Key{"shift", true}});
  commands.try_send(Command{Move{0.5, 0.5}});
  // Waiting here makes sure the first move used the old zone: 0.5 of 1000 × 500 gives 500 250,
  // then 0.5 of the zone at 1000,0 sized 200 × 100 gives 1100 50.
  ASSERT_TRUE(fake->wait_for_input(2, 10s));
  // A switch between commands applies to the commands taken after it.
  zone->store(Zone{1000, 0, 200, 100});
  commands.try_send(Command{Move{0.5, 0.5}});
  commands.try_send(Command{Text{"ok"}});
  // Dropping the only sender ends the queue: the thread applies what is left, releases shift, then
  // closes its injector.
  commands.reset();
  wait_closed(6);
  EXPECT_EQ(fake->input_log(), (Log{"key shift down", "move 500 250", "move 1100 50", "text ok",
                                    "key shift up", "closed"}));
  EXPECT_TRUE(console->lines().empty());
  EXPECT_EQ(fake->injectors_alive(), 0u);
}

TEST_F(InputThread, CommandsQueuedBeforeTheLastSenderGoesAreStillApplied) {
  auto [commands, hold] = spawn_input_thread(fake, zone, console).value();
  Sender<Command> copy = commands;
  // y = i/500 in a zone 500 high gives "move 0 i", so the log shows order and loss at once; 100
  // moves plus "closed" make 101.
  for (int i = 0; i < 100; ++i) copy.try_send(Command{Move{0, i / 500.0}});
  copy.reset();
  commands.reset();
  wait_closed(101);
  Log log = fake->input_log();
  ASSERT_EQ(log.size(), 101u);
  EXPECT_EQ(log[0], "move 0 0");
  EXPECT_EQ(log[99], "move 0 99");
}

TEST_F(InputThread, FailedCommandIsReportedAndTheNextOneApplied) {
  // The text fails once; its error reaches the console and both button events after it are still
  // posted.
  fake->inject_failure(FakeOp::type_text, "keyboard unplugged", 1);
  auto [commands, hold] = spawn_input_thread(fake, zone, console).value();
  commands.try_send(Command{Text{"a"}});
  commands.try_send(Command{Button{"left", true}});
  commands.try_send(Command{Button{"left", false}});
  commands.reset();
  wait_closed(4);
  EXPECT_EQ(console->lines(), (Log{"err: Commande ignorée : keyboard unplugged"}));
  EXPECT_EQ(fake->input_log(),
            (Log{"text a failed", "button left down", "button left up", "closed"}));
}

TEST_F(InputThread, WithoutPermissionPrintsOnceAndLaterSendsFail) {
  fake->set_input_control_granted(false);
  auto [commands, hold] = spawn_input_thread(fake, zone, console).value();
  // Polls for up to 1000 × 10 ms, about ten seconds, for the thread to close the queue.
  for (int i = 0; i < 1000 && !commands.is_closed(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(commands.is_closed());
  EXPECT_EQ(commands.try_send(Command{Move{0, 0}}), SendResult::closed);
  EXPECT_EQ(console->lines(), (Log{"err: Contrôle indisponible : the application does not have "
                                   "the permission to simulate input"}));
  // Not even "closed" is logged: without permission no injector was opened.
  EXPECT_TRUE(fake->input_log().empty());
}

TEST_F(InputThread, NothingIsInjectedOnceTheSessionHasEnded) {
  // The typing delay keeps the long text in progress or still queued when end() comes.
  fake->set_typing_delay(1ms);
  auto [commands, hold] = spawn_input_thread(fake, zone, console).value();
  commands.try_send(Command{Key{"shift", true}});
  commands.try_send(Command{Text{std::string(5000, 'x')}});
  for (int i = 0; i < 100; ++i) commands.try_send(Command{Move{0, 0}});
  ASSERT_TRUE(fake->wait_for_input(1, 10s));
  hold.end();
  // end() returns with the injector closed: the text stopped part-way (or never began), the
  // queued moves were dropped and the held key released.
  Log log = fake->input_log();
  // Three entries when the text never began, four when it was cut: shift down, part of the text,
  // shift up, closed; no queued move appears.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log.front(), "key shift down");
  EXPECT_EQ(log[log.size() - 2], "key shift up");
  EXPECT_EQ(log.back(), "closed");
  if (log.size() == 4) {
    EXPECT_TRUE(log[1].starts_with("text x"));
    EXPECT_LT(log[1].size(), 5000u);
  }
  EXPECT_LE(log.size(), 4u);
  EXPECT_EQ(commands.try_send(Command{Move{0, 0}}), SendResult::closed);
}

}  // namespace
}  // namespace qa
