// What the "control" channel prints of a command it cannot read.

#include "main/control_channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "input/input_thread.h"
#include "support/recording_sink/recording_sink.h"
#include "support/session_rig/line_recorder.h"

namespace qa {
namespace {

// Each unreadable command gets its line, but a console repeating commands of 60,000 characters
// must not fill standard error with them: the line quotes at most kMaxEchoed bytes of what came.
TEST(ControlChannel, AnUnreadableCommandsLineQuotesAtMostAKilobyteOfIt) {
  const std::string long_text(60'000, 'x');
  const std::string cut = std::string(kMaxEchoed, 'x') + "…";
  struct Case {
    std::string payload;
    std::string line_start;
  };
  const Case cases[] = {
      {R"({"t":")" + long_text + R"("})",
       "err: Commande illisible : unknown variant `" + cut + "`, expected one of `move`"},
      {R"([")" + long_text + R"("])", "err: Commande illisible : unknown variant `" + cut + "`"},
      {R"({"t":"move","x":")" + long_text + R"(","y":0})",
       "err: Commande illisible : invalid type: string \"" + cut + "\", expected f64"},
  };
  auto [commands, input_thread] = make_command_queue();
  auto console = std::make_shared<test::LineRecorder>();
  ChannelServices services{std::move(commands), ScreenState{}, "", nullptr, console};
  test::RecordingSink sink;
  for (const Case& c : cases) {
    console->clear();
    ASSERT_TRUE(handle_control_message(services, sink, c.payload));
    const auto lines = console->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(c.line_start)) << lines[0].substr(0, 200);
    EXPECT_LT(lines[0].size(), 2 * kMaxEchoed) << lines[0].substr(0, 200);
  }
  EXPECT_TRUE(sink.sent.empty());
  EXPECT_FALSE(input_thread.try_receive());
}

}  // namespace
}  // namespace qa
