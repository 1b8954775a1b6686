// The session as the boundary of the technician's reach, against a hostile console: a long text
// stops typing when the user ends the session, and hundreds of channels neither exhaust the agent
// nor keep the session from ending and a new registration from following.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>

#include "e2e/main/rig_test.h"
#include "support/x11_recorder/x11_recorder.h"

namespace qa::e2e {
namespace {

using test_support::RecordedEvent;
using test_support::X11Recorder;
using Clock = std::chrono::steady_clock;

bool write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A cgroup of its own that limits the number of tasks (threads included) of the processes put in
// it: cgroup v1's "pids" hierarchy, or cgroup v2 where the root offers the "pids" controller.
class PidsCgroup {
 public:
  // Why none can be made here, or the group.
  static std::variant<std::string, std::unique_ptr<PidsCgroup>> create(int max) {
    namespace fs = std::filesystem;
    const std::string name = "quorvellan-e2e-" + std::to_string(::getpid());
    fs::path parent;
    if (fs::exists("/sys/fs/cgroup/pids/cgroup.procs")) {
      parent = "/sys/fs/cgroup/pids";
    } else if (read_text("/sys/fs/cgroup/cgroup.controllers").find("pids") != std::string::npos) {
      parent = "/sys/fs/cgroup";
      write_text(parent / "cgroup.subtree_control", "+pids");
    } else {
      return std::string("no cgroup hierarchy with the pids controller");
    }
    std::error_code error;
    if (!fs::create_directory(parent / name, error) || error) {
      return "cannot create a cgroup under " + parent.string() + ": " + error.message();
    }
    auto group = std::unique_ptr<PidsCgroup>(new PidsCgroup(parent, parent / name));
    if (!write_text(group->path_ / "pids.max", std::to_string(max))) {
      return "cannot set pids.max in " + group->path_.string();
    }
    return group;
  }

  ~PidsCgroup() {
    // Whatever is left in it goes back to the parent, so that the group can be removed.
    std::istringstream procs(read_text(path_ / "cgroup.procs"));
    for (std::string pid; procs >> pid;) write_text(parent_ / "cgroup.procs", pid);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  bool add(int pid) const { return write_text(path_ / "cgroup.procs", std::to_string(pid)); }

 private:
  PidsCgroup(std::filesystem::path parent, std::filesystem::path path)
      : parent_(std::move(parent)), path_(std::move(path)) {}
  std::filesystem::path parent_;
  std::filesystem::path path_;
};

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

  size_t agent_threads() { return rig_->agent().status_number("Threads"); }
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

TEST_F(BoundaryTest, DozensOfChannelsLeaveTheSessionServingAndEndingNormally) {
  // With "control" and "files", just under the 64 channels that a session may open in all.
  constexpr int kSpare = 60;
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

// The console opens as many channels as a browser can, with the agent in a cgroup that allows it
// 300 tasks: the session ends at the 65th channel, before the agent runs short of threads, and
// the next session still ends at once when the user ends it.
TEST_F(BoundaryTest, AFloodOfChannelsEndsTheSessionAndLeavesTheUserInControl) {
  auto cgroup = PidsCgroup::create(300);
  if (auto* reason = std::get_if<std::string>(&cgroup)) GTEST_SKIP() << *reason;
  const auto& group = std::get<std::unique_ptr<PidsCgroup>>(cgroup);
  ASSERT_TRUE(group->add(rig_->agent().pid()));

  constexpr int kFlood = 510;
  auto console = rig_->open_session();
  ASSERT_TRUE(console.has_value()) << console.error().long_form();
  size_t mark = rig_->agent().out_lines().size();
  ASSERT_TRUE(
      (*console)->command({{"cmd", "open_channels"}, {"label", "flood"}, {"count", kFlood}}));
  const std::string refused = "Connexion : trop de canaux ouverts (64 au plus)";
  size_t peak = agent_threads();
  const auto deadline = Clock::now() + 30s;
  bool ended = false;
  while (!ended && Clock::now() < deadline) {
    peak = std::max(peak, agent_threads());
    const auto lines = rig_->agent().out_lines();
    for (size_t i = mark; i < lines.size() && !ended; ++i) {
      ended = lines[i].find("Session terminée.") != std::string::npos;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::printf("[ measure ] %d channels under pids.max 300: agent threads at peak %zu\n", kFlood,
              peak);
  ASSERT_TRUE(ended) << rig_->agent().transcript();
  const auto err = rig_->agent().err_lines();
  EXPECT_EQ(std::count(err.begin(), err.end(), refused), 1) << rig_->agent().transcript();
  ASSERT_TRUE(rig_->wait_for_code(mark, 15s).has_value()) << rig_->agent().transcript();
  // 64 channels, two threads each in GStreamer, and 32 workers at most, above the agent's own.
  EXPECT_LT(peak, size_t{280});

  // The next session, with channels still well within the limit: the user's end works at once.
  console->reset();
  auto next = rig_->open_session();
  ASSERT_TRUE(next.has_value()) << next.error().long_form();
  ASSERT_TRUE((*next)->command({{"cmd", "open_channels"}, {"label", "spare"}, {"count", 60}}));
  std::this_thread::sleep_for(2s);
  auto end = rig_->wait_for_widget("Terminer la session");
  ASSERT_TRUE(end.has_value()) << end.error().message();
  mark = rig_->agent().out_lines().size();
  const auto clicked = Clock::now();
  ASSERT_TRUE(rig_->click(*end));
  ASSERT_TRUE(agent_prints("Session terminée.", mark, 15s));
  const double took = ms_since(clicked);
  std::printf("[ measure ] \"Terminer la session\" to \"Session terminée.\": %.0f ms\n", took);
  EXPECT_LT(took, 5000.0);
  EXPECT_TRUE(rig_->wait_for_code(mark, 15s).has_value()) << rig_->agent().transcript();
}

}  // namespace
}  // namespace qa::e2e
