// The session as the boundary of the technician's reach, against a hostile console: a long text
// stops typing when the user ends the session, and hundreds of channels neither exhaust the agent
// nor keep the session from ending and a new registration from following.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "e2e/main/rig_test.h"
#include "support/x11_recorder/x11_recorder.h"

namespace qa::e2e {
namespace {

using test_support::RecordedEvent;
using test_support::X11Recorder;
using Clock = std::chrono::steady_clock;

class BoundaryTest : public RigTest {
 protected:
  // Ends the session from the window; true once the agent has printed "Session terminée." and a
  // new code.
  ::testing::AssertionResult end_from_window(size_t& out_mark) {
    auto end = rig_->wait_for_widget("Terminer la session");
    if (!end) return ::testing::AssertionFailure() << end.error().message();
    out_mark = rig_->agent().out_lines().size();
    if (!rig_->click(*end)) return ::testing::AssertionFailure() << "click failed";
    if (auto printed = agent_prints("Session terminée.", out_mark, 15s); !printed) return printed;
    auto code = rig_->wait_for_code(out_mark, 15s);
    if (!code) return ::testing::AssertionFailure() << code.error().message();
    return ::testing::AssertionSuccess();
  }

  size_t key_presses(X11Recorder& recorder) {
    recorder.flush();
    size_t count = 0;
    for (const auto& e : recorder.events()) count += e.kind == RecordedEvent::Kind::key_press;
    return count;
  }

  size_t agent_threads() {
    std::ifstream status("/proc/" + std::to_string(rig_->agent().pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
    }
    return 0;
  }
};

TEST_F(BoundaryTest, ALongTextStopsTypingWhenTheUserEndsTheSession) {
  auto console = rig_->open_session();
  ASSERT_TRUE(console.has_value()) << console.error().long_form();
  auto recorder = test_support::X11Recorder::start(rig_->xvfb().display());
  ASSERT_TRUE(recorder.has_value()) << recorder.error().message();
  // Texts as long as one message may carry, several of them queued: many seconds of typing.
  const std::string text(60'000, 'a');
  constexpr size_t kTexts = 5;
  for (size_t i = 0; i < kTexts; ++i) {
    ASSERT_TRUE((*console)->command({{"cmd", "send"},
                                     {"channel", "control"},
                                     {"text", to_compact_json({{"t", "text"}, {"text", text}})}}));
  }
  ASSERT_TRUE((*recorder)->wait_until(
      [](const std::vector<RecordedEvent>& events) { return events.size() >= 200; }, 10s));

  // The recorder's window covers the screen and has the focus, like the program the user works
  // in: the keys go on landing there while the user brings the agent's window up and clicks.
  auto raised =
      rig_->xvfb().run({"xdotool", "search", "--name", "^Quorvellan Assist$", "windowraise"});
  ASSERT_TRUE(raised && raised->exit_status == 0);
  size_t mark = 0;
  ASSERT_TRUE(end_from_window(mark));
  const size_t at_end = key_presses(**recorder);
  std::this_thread::sleep_for(1500ms);
  const size_t later = key_presses(**recorder);
  std::printf("[ measure ] key presses: %zu of %zu typed by \"Session terminée.\", %zu after it\n",
              at_end, kTexts * text.size(), later - at_end);
  EXPECT_LT(at_end, kTexts * text.size());
  EXPECT_EQ(later, at_end) << "keys typed after \"Session terminée.\"";
}

TEST_F(BoundaryTest, HundredsOfChannelsLeaveTheSessionServingAndEndingNormally) {
  constexpr int kSpare = 300;
  auto console = rig_->open_session();
  ASSERT_TRUE(console.has_value()) << console.error().long_form();
  ASSERT_TRUE(
      (*console)->command({{"cmd", "open_channels"}, {"label", "spare"}, {"count", kSpare}}));
  const std::string refused = "Canal fermé : trop de canaux ouverts (32 au plus)";
  size_t peak = agent_threads();
  const auto deadline = Clock::now() + 30s;
  size_t refusals = 0;
  while (Clock::now() < deadline) {
    peak = std::max(peak, agent_threads());
    refusals = 0;
    for (const auto& line : rig_->agent().err_lines()) refusals += line == refused;
    if (refusals >= kSpare + 2 - 32) break;
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(2s);
  std::printf(
      "[ measure ] %d spare channels: %zu refused, agent threads at peak %zu, %zu two seconds "
      "after the last refusal\n",
      kSpare, refusals, peak, agent_threads());
  EXPECT_EQ(refusals, size_t{kSpare + 2 - 32})
      << "agent's standard error:\n"
      << ::testing::PrintToString(rig_->agent().err_lines());

  // The session still serves its console: a screen switch is answered on "control".
  size_t from = (*console)->mark();
  ASSERT_TRUE((*console)->command(
      {{"cmd", "send"}, {"channel", "control"}, {"text", R"({"t":"select_screen","index":0})"}}));
  auto changed = (*console)->wait_event(
      "message", 10s,
      [](const Json& e) {
        return e.value("channel", "") == "control" &&
               e.value("text", "").find("screen_changed") != std::string::npos;
      },
      from);
  EXPECT_TRUE(changed.has_value()) << (*console)->process().transcript();

  size_t mark = 0;
  ASSERT_TRUE(end_from_window(mark));
  std::this_thread::sleep_for(2s);
  std::printf("[ measure ] agent threads two seconds after the session: %zu\n", agent_threads());
}

}  // namespace
}  // namespace qa::e2e
