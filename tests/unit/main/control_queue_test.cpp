// The commands that "control" channels queue for the input thread, which types texts far slower
// than a console can send them.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "input/input_thread.h"
#include "main/control_channel.h"
#include "support/recording_sink/recording_sink.h"
#include "support/session_rig/line_recorder.h"

namespace qa {
namespace {

struct Pour {
  const char* what;
  std::string message;
  size_t fits;  // commands that wait before the queue is full
};

TEST(ControlQueue, AConsolePouringPastTheBoundLosesItsChannelAndTheQueueKeepsWorking) {
  const std::string long_text(60'000, 'a');
  const Pour pours[] = {
      {"texts of 60,000 characters", R"({"t":"text","text":")" + long_text + R"("})",
       kMaxQueuedCommandBytes / queued_command_weight(Command{Text{long_text}})},
      {"pointer moves", R"({"t":"move","x":0.5,"y":0.5})", kMaxQueuedCommands},
  };
  for (const Pour& pour : pours) {
    SCOPED_TRACE(pour.what);
    auto [commands, input_thread] = make_command_queue();
    auto console = std::make_shared<test::LineRecorder>();
    // Two channels of one session feed the same queue.
    ChannelServices first{std::move(commands), ScreenState{}, "", nullptr, console};
    ChannelServices second = first;
    test::RecordingSink sink;

    for (size_t i = 0; i < pour.fits; ++i) {
      ASSERT_TRUE(handle_control_message(i % 2 ? first : second, sink, pour.message)) << i;
    }
    for (ChannelServices* services : {&first, &second}) {
      auto refused = handle_control_message(*services, sink, pour.message);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message(),
                "trop de commandes en attente (4096 commandes ou 16 Mio au plus)");
    }
    EXPECT_TRUE(sink.sent.empty());
    EXPECT_TRUE(console->lines().empty());

    // Each command the input thread takes makes room for one more.
    ASSERT_TRUE(input_thread.try_receive());
    EXPECT_TRUE(handle_control_message(first, sink, pour.message));
    EXPECT_FALSE(handle_control_message(first, sink, pour.message));
  }
}

}  // namespace
}  // namespace qa
