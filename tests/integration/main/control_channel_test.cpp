// The "control" channel over a real data channel: "hello", commands to the injector, screen
// selection with its effect on the video, and what is ignored.

#include <gtest/gtest.h>

#include "integration/main/channel_reading.h"
#include "integration/main/text_with_nul.h"
#include "support/session_rig/session_rig.h"

namespace qa::test {
namespace {

using webrtc::DataChannel;

// A session whose console opens, besides "control" and "files", a second "control" channel and
// two channels whose labels only look like it.
class ControlChannel : public ::testing::Test {
 protected:
  // SetUp makes the rig, starts the session with three extra channels and takes each hello before
  // any test runs. A fatal assertion here makes gtest skip the test body. The look-alike channels
  // get no hello, so only their open event is awaited.
  void SetUp() override {
    auto rig = SessionRig::create();
    ASSERT_TRUE(rig) << rig.error().long_form();
    rig_ = std::move(*rig);
    console::ConsoleOptions options;
    // The order of this list gives the indexes that extra() uses below: 0 is the second "control",
    // 1 is "Control", 2 is "control ".
    options.extra_channels = {"control", "Control", "control "};
    auto started = rig_->start(options);
    ASSERT_TRUE(started) << started.error().long_form();
    // next_json skips the open event and yields null on timeout or on a binary message, so the
    // is_object check catches a missing hello.
    hello_ = next_json(control(), 10s);
    ASSERT_TRUE(hello_.is_object()) << "no hello";
    // The second hello is not checked here; the first test compares it with hello_.
    second_hello_ = next_json(second_control(), 10s);
    // wait_open reads only the first event, so it fails if a message arrives on the channel before
    // the open event.
    ASSERT_TRUE(wait_open(capitalised(), 10s));
    ASSERT_TRUE(wait_open(trailing_space(), 10s));
  }

  DataChannel& control() { return rig_->console().control(); }
  DataChannel& second_control() { return rig_->console().extra(0); }
  DataChannel& capitalised() { return rig_->console().extra(1); }
  DataChannel& trailing_space() { return rig_->console().extra(2); }
  test_support::FakePlatform& platform() { return rig_->platform(); }

  // A failed send stops only this helper. The calling test goes on, with the failure recorded.
  void send(DataChannel& channel, std::string_view text) {
    ASSERT_TRUE(channel.send_text(text)) << text;
  }
  // The input log once it holds `count` entries (or whatever it holds after the limit).
  std::vector<std::string> input_after(size_t count) {
    // The result of the wait is ignored on purpose. Whatever the log holds is returned, so the
    // caller's EXPECT_EQ shows what did arrive.
    platform().wait_for_input(count, 5s);
    return platform().input_log();
  }

  std::unique_ptr<SessionRig> rig_;
  Json hello_;
  Json second_hello_;
};

TEST_F(ControlChannel, EachControlChannelGetsOneHelloAndLookAlikesNone) {
  EXPECT_EQ(hello_["t"], "hello");
  EXPECT_EQ(hello_["machine_id"], rig_->identity().machine_id);
  EXPECT_EQ(hello_["hostname"], "poste-essai");
  EXPECT_EQ(hello_["user"], "marie");
  EXPECT_EQ(hello_["active_screen"], 0);
  ASSERT_EQ(hello_["screens"].size(), 2u);
  EXPECT_EQ(hello_["screens"][0]["name"], "Principal");
  EXPECT_EQ(hello_["screens"][0]["primary"], true);
  EXPECT_EQ(hello_["screens"][1]["name"], "Côté");
  EXPECT_EQ(hello_["screens"][1]["x"], 640);

  EXPECT_EQ(second_hello_, hello_);

  // Exactly one each, and nothing on the look-alikes or on "files".
  EXPECT_FALSE(next_message(control(), 500ms));
  // The first wait already gave 500 ms, so these shorter waits still come well after the hellos.
  EXPECT_FALSE(next_message(second_control(), 100ms));
  EXPECT_FALSE(next_message(capitalised(), 100ms));
  EXPECT_FALSE(next_message(trailing_space(), 100ms));
  EXPECT_FALSE(next_message(rig_->console().files(), 100ms));

  // Commands on a look-alike go nowhere and print nothing.
  send(capitalised(), R"({"t":"move","x":0.5,"y":0.5})");
  send(trailing_space(), R"({"t":"text","text":"x"})");
  send(control(), R"({"t":"key","name":"a","down":true})");
  // Only the key command from "control" should be logged. The pause and the second size check show
  // that the commands sent on the look-alikes did not arrive late.
  EXPECT_EQ(input_after(1), std::vector<std::string>{"key U+0061 down"});
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(platform().input_log().size(), 1u);
  EXPECT_TRUE(rig_->lines().starting_with("err: ").empty());
}

TEST_F(ControlChannel, CommandsReachTheInjectorInOrderWhetherTextOrBinary) {
  send(control(), R"({"t":"move","x":0.5,"y":0.5})");
  send(control(), R"({"t":"button","button":"left","down":true})");
  send(control(), R"(["button","left",false])");
  send(control(), R"({"t":"scroll","dx":0,"dy":-3})");
  send(control(), R"({"t":"key","name":"shift","down":true})");
  send(control(), R"({"t":"key","name":"shift","down":false})");
  send(control(), R"({"t":"text","text":"Grüße"})");
  send(control(), R"({"t":"ctrl_alt_del"})");
  // Coordinates are fractions of the 640×480 screen: 0.5 gives 320 240 and 0.25 gives 160 120.
  // ctrl_alt_del adds no log entry, so nine commands yield eight entries.
  ASSERT_TRUE(control().send_binary(std::string_view(R"(["move",0.25,0.25])")));
  const std::vector<std::string> expected = {
      "move 320 240",   "button left down", "button left up", "scroll vertical -3",
      "key shift down", "key shift up",     "text Grüße",     "move 160 120"};
  EXPECT_EQ(input_after(expected.size()), expected);

  // The second "control" channel feeds the same input thread.
  send(second_control(), R"({"t":"move","x":0,"y":0})");
  // The log now holds nine entries, and the newest one comes from the second channel.
  EXPECT_EQ(input_after(expected.size() + 1).back(), "move 0 0");
  EXPECT_TRUE(rig_->lines().starting_with("err: ").empty());
  // Commands get no reply.
  EXPECT_FALSE(next_message(control(), 300ms));
}

TEST_F(ControlChannel, AnUnreadableCommandIsReportedAndTheNextOneWorks) {
  // These are three unreadable inputs: a message type the agent does not take, text that is not
  // JSON, and two bytes that are not JSON. Each should print exactly one error line. The move that
  // follows, at 1,1, gives 640 480.
  send(control(), R"({"t":"hello"})");
  send(control(), "pas du json");
  ASSERT_TRUE(control().send_binary(std::string_view("\xff\xfe", 2)));
  send(control(), R"({"t":"move","x":1,"y":1})");
  EXPECT_EQ(input_after(1), std::vector<std::string>{"move 640 480"});
  const auto errors = rig_->lines().starting_with("err: ");
  ASSERT_EQ(errors.size(), 3u);
  for (const auto& line : errors) {
    EXPECT_TRUE(line.starts_with("err: Commande illisible : ")) << line;
    // Each line must carry some detail after the fixed prefix.
    EXPECT_GT(line.size(), std::string_view("err: Commande illisible : ").size()) << line;
  }
  EXPECT_FALSE(next_message(control(), 300ms));
}

TEST(ControlChannelText, ANulInsideATextMessageIsPartOfThePayload) {
  // The hook must be installed before any peer exists. This is why the test builds its own rig and
  // does not use the fixture's SetUp.
  allow_text_with_nul();
  auto rig = SessionRig::create();
  ASSERT_TRUE(rig) << rig.error().long_form();
  auto started = (*rig)->start();
  ASSERT_TRUE(started) << started.error().long_form();
  DataChannel& control = (*rig)->console().control();
  ASSERT_TRUE(next_json(control, 10s).is_object()) << "no hello";

  using namespace std::string_literals;
  // The JSON before the NUL is 28 characters long, so the parser stops at column 29. The whole
  // message is refused, and only the second move is logged.
  ASSERT_TRUE(send_text_with_nul(control, R"({"t":"move","x":0.5,"y":0.5})"s + '\0' + "x"));
  ASSERT_TRUE(control.send_text(R"({"t":"move","x":1,"y":1})"));
  (*rig)->platform().wait_for_input(1, 5s);
  EXPECT_EQ((*rig)->platform().input_log(), std::vector<std::string>{"move 640 480"});
  EXPECT_EQ((*rig)->lines().starting_with("err: "),
            std::vector<std::string>{"err: Commande illisible : trailing characters at line 1 "
                                     "column 29"});
}

TEST_F(ControlChannel, SelectingAScreenSwitchesTheVideoAndThePointerZone) {
  auto picture = rig_->console().next_picture(10s);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 640);

  send(control(), R"({"t":"select_screen","index":1})");
  // The reply repeats the screen list that the hello sent.
  Json changed = next_json(control(), 5s);
  EXPECT_EQ(changed["t"], "screen_changed");
  EXPECT_EQ(changed["index"], 1);
  EXPECT_EQ(changed["screens"], hello_["screens"]);

  // The capture follows at its next picture: the decoded video becomes the side display.
  const auto deadline = Clock::now() + 5s;
  std::optional<console::DecodedPicture> side;
  while (Clock::now() < deadline) {
    auto next = rig_->console().next_picture(1s);
    if (next && next->width == 320) {
      side = std::move(next);
      break;
    }
  }
  ASSERT_TRUE(side) << "the video did not switch";
  EXPECT_EQ(side->height, 240);
  auto pixel = side->rgb_at(160, 120);
  EXPECT_NEAR(pixel[2], kSideColour.b, 16);
  EXPECT_NEAR(pixel[0], kSideColour.r, 16);

  // The pointer now moves within the side display.
  send(control(), R"({"t":"move","x":0.5,"y":0.5})");
  // The side screen starts at x 640, so 640 + 0.5×320 = 800, and 0.5×240 = 120.
  EXPECT_EQ(input_after(1), std::vector<std::string>{"move 800 120"});

  // An index no screen has: no reply; the next switch is answered.
  send(control(), R"({"t":"select_screen","index":2})");
  send(second_control(), R"({"t":"select_screen","index":0})");
  Json back = next_json(second_control(), 5s);
  EXPECT_EQ(back["index"], 0);
  // Neither the out-of-range index nor the switch requested on the second channel puts a message
  // on "control".
  EXPECT_FALSE(next_message(control(), 300ms));
  EXPECT_TRUE(rig_->lines().starting_with("err: ").empty());
}

}  // namespace
}  // namespace qa::test
