// The "control" channel end to end, on a machine with two screens: "hello" with the machine's
// identity and screens, a screen switch that the video follows, and pointer, wheel, key and text
// commands that reach the X desktop as events an application receives.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "e2e/main/rig_test.h"
#include "support/temp_folder/temp_folder.h"
#include "support/x11_recorder/x11_recorder.h"

namespace qa::e2e {
namespace {

using test_support::RecordedEvent;
using Kind = RecordedEvent::Kind;

class ControlTest : public RigTest {
 protected:
  RigOptions options() const override {
    RigOptions two_screens;
    two_screens.monitors = {{"gauche", 640, 720, 0, 0, true}, {"droite", 640, 720, 640, 0, false}};
    return two_screens;
  }

  // The next text message of the "control" channel whose "t" is `kind`, decoded.
  std::optional<Json> control_message(Console& console, const std::string& kind, size_t from) {
    auto event = console.wait_event(
        "message", 10s,
        [&](const Json& e) {
          if (e.value("channel", "") != "control" || e.value("binary", true)) return false;
          Json body = Json::parse(e.value("text", ""), nullptr, false);
          return body.is_object() && body.value("t", "") == kind;
        },
        from);
    if (!event) return std::nullopt;
    return Json::parse((*event)["text"].get<std::string>());
  }

  static Status send(Console& console, const Json& command) {
    return console.command(
        {{"cmd", "send"}, {"channel", "control"}, {"text", to_compact_json(command)}});
  }
};

std::string describe_all(const std::vector<RecordedEvent>& events) {
  std::string text;
  for (const auto& event : events) text += test_support::describe(event) + "\n";
  return text;
}

TEST_F(ControlTest, HelloScreenSwitchAndInputReachTheDesktop) {
  auto console_or = rig_->open_session();
  ASSERT_TRUE(console_or.has_value()) << console_or.error().long_form();
  Console& console = **console_or;

  // "hello": who the machine is and its two screens, the primary one shown.
  auto hello = control_message(console, "hello", 0);
  ASSERT_TRUE(hello.has_value()) << console.process().transcript();
  Json identity = Json::parse(test::read_file(rig_->home() / ".quorvellan-assist.json"));
  EXPECT_EQ((*hello)["machine_id"], identity["machine_id"]);
  EXPECT_EQ((*hello)["hostname"], "poste-e2e");
  EXPECT_EQ((*hello)["user"], "claire");
  // The X11 platform tells the technician what the machine runs.
  EXPECT_EQ((*hello)["os"], "linux");
  EXPECT_EQ((*hello)["active_screen"], 0);
  ASSERT_EQ((*hello)["screens"].size(), 2u) << hello->dump();
  EXPECT_EQ((*hello)["screens"][0]["x"], 0);
  EXPECT_EQ((*hello)["screens"][0]["primary"], true);
  EXPECT_EQ((*hello)["screens"][1]["x"], 640);
  EXPECT_EQ((*hello)["screens"][1]["width"], 640);

  // The switch to the second screen, and the video that follows it: that screen has no window,
  // so the whole picture is the pattern, 640 pixels to the right of the screen's origin.
  size_t mark = console.mark();
  ASSERT_TRUE(send(console, {{"t", "select_screen"}, {"index", 1}}));
  auto changed = control_message(console, "screen_changed", mark);
  ASSERT_TRUE(changed.has_value()) << console.process().transcript();
  EXPECT_EQ((*changed)["index"], 1);
  EXPECT_EQ((*changed)["screens"].size(), 2u);
  // Pictures captured before the switch may still be on their way.
  std::this_thread::sleep_for(1s);
  const std::string path = rig_->work() / "second-screen.ppm";
  mark = console.mark();
  ASSERT_TRUE(console.command({{"cmd", "save_picture"}, {"path", path}}));
  ASSERT_TRUE(console.wait_event("saved", 10s, {}, mark).has_value());
  auto picture = read_ppm(path);
  ASSERT_TRUE(picture.has_value()) << picture.error().message();
  EXPECT_EQ(picture->width, 640);
  double psnr = pattern_psnr(*picture, 640, 0, [](int, int) { return true; });
  std::printf("[ measure ] second screen in the technician's video: PSNR %.1f dB\n", psnr);
  EXPECT_GE(psnr, 24.0);

  // Input, placed within the second screen, as an application on the desktop receives it.
  auto recorder = test_support::X11Recorder::start(rig_->xvfb().display());
  ASSERT_TRUE(recorder.has_value()) << recorder.error().message();
  auto has = [&](const std::function<bool(const RecordedEvent&)>& match) {
    return (*recorder)->wait_until(
        [&](const std::vector<RecordedEvent>& events) {
          return std::any_of(events.begin(), events.end(), match);
        },
        10s);
  };

  ASSERT_TRUE(send(console, {{"t", "move"}, {"x", 0.5}, {"y", 0.5}}));
  EXPECT_TRUE(has([](const RecordedEvent& e) {
    return e.kind == Kind::motion && e.x == 960 && e.y == 360;
  })) << describe_all((*recorder)->events());

  ASSERT_TRUE(send(console, {{"t", "button"}, {"button", "left"}, {"down", true}}));
  ASSERT_TRUE(send(console, {{"t", "button"}, {"button", "left"}, {"down", false}}));
  EXPECT_TRUE(has([](const RecordedEvent& e) {
    return e.kind == Kind::button_release && e.button == 1 && e.x == 960 && e.y == 360;
  })) << describe_all((*recorder)->events());

  ASSERT_TRUE(send(console, {{"t", "scroll"}, {"dx", 0}, {"dy", 3}}));
  EXPECT_TRUE((*recorder)->wait_until(
      [](const std::vector<RecordedEvent>& events) {
        return std::count_if(events.begin(), events.end(), [](const RecordedEvent& e) {
                 return e.kind == Kind::button_press && e.button == 5;
               }) == 3;
      },
      10s))
      << describe_all((*recorder)->events());

  // A command that does not decode is reported and dropped; the channel goes on.
  size_t errors = rig_->agent().err_lines().size();
  ASSERT_TRUE(send(console, {{"t", "Move"}, {"x", 0}, {"y", 0}}));
  EXPECT_TRUE(rig_->agent().wait_err(test_support::contains("Commande illisible : unknown variant "
                                                            "`Move`"),
                                     10s, errors));

  ASSERT_TRUE(send(console, {{"t", "key"}, {"name", "a"}, {"down", true}}));
  ASSERT_TRUE(send(console, {{"t", "key"}, {"name", "a"}, {"down", false}}));
  EXPECT_TRUE(has([](const RecordedEvent& e) { return e.kind == Kind::key_release; }))
      << describe_all((*recorder)->events());
  ASSERT_TRUE(send(console, {{"t", "text"}, {"text", "ça va ?"}}));
  // Typed text as the application reads it: the key above, then the text, accents included.
  EXPECT_TRUE((*recorder)->wait_until(
      [](const std::vector<RecordedEvent>& events) {
        std::string text;
        for (const auto& e : events) text += e.text;
        return text == "aça va ?";
      },
      10s))
      << (*recorder)->typed_text() << "\n"
      << describe_all((*recorder)->events()) << "agent's standard error:\n"
      << ::testing::PrintToString(rig_->agent().err_lines());
}

// A keycode that carries one letter keysym reads, by Xlib's rule, as that letter's lower case
// without shift: capitals missing from the keymap ("É", "À") must still arrive as capitals.
TEST_F(ControlTest, CapitalsMissingFromTheKeymapKeepTheirCase) {
  auto console = rig_->open_session();
  ASSERT_TRUE(console.has_value()) << console.error().long_form();
  auto recorder = test_support::X11Recorder::start(rig_->xvfb().display());
  ASSERT_TRUE(recorder.has_value()) << recorder.error().message();
  ASSERT_TRUE(send(**console, {{"t", "text"}, {"text", "Été À Ça"}}));
  EXPECT_TRUE((*recorder)->wait_until(
      [](const std::vector<RecordedEvent>& events) {
        std::string text;
        for (const auto& e : events) text += e.text;
        return text.size() >= std::string("Été À Ça").size();
      },
      10s));
  EXPECT_EQ((*recorder)->typed_text(), "Été À Ça");
}

}  // namespace
}  // namespace qa::e2e
