// The wait that a technician and a user see: "Autoriser" clicked in the real agent's window ->
// the first picture decoded by the test console, over `count` sessions (default 12) of one agent
// process, in the end-to-end set-up (agent and test service in one network namespace, console in
// another, window on a private 1920 x 1080 Xvfb; no STUN server). Needs root.
//
//   consent_bench [count]
//   consent_bench cpu [rounds] [seconds]
//
// Sessions alternate between two consoles: one with webrtcbin's fixed 200 ms receive jitter
// buffer, one whose buffer starts at 0 ms as a browser's does. Each session also splits the
// click -> answer applied at the console part off (the agent's set-up and the post; the console
// polls the test service every 10 ms). Every session ends from the window ("Terminer la
// session"), and the next starts once the agent shows its new code.
//
// Prints, per console, the median with the spread (min..max) and p90.
//
// cpu: the whole streaming agent's CPU (every thread of the process, the window's included)
// while a session streams a desktop on which a terminal-sized window (120 x 35 cells) scrolls
// (bench/video/moving_desktop terminal), against ffmpeg x11grab + libx264 (ultrafast,
// zerolatency, 4 Mbit/s, 15 fps) capturing the same desktop; neither pinned. Each side runs 3 s
// before its window of `seconds` (default 10) is measured; `rounds` (default 5) alternate which
// side goes first. Prints CPU seconds per second of each side and the ratio, median (min..max).

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/statistics.h"
#include "e2e/main/agent_rig.h"

namespace {

using namespace std::chrono_literals;
using qa::bench::ms_between;
using qa::bench::percentile;
using Clock = std::chrono::steady_clock;
using qa::e2e::AgentRig;

void print_distribution(const std::string& what, const std::vector<double>& ms) {
  if (ms.empty()) return;
  fmt::print("{}: n={} median {:.0f} ms (min {:.0f} .. max {:.0f}), p90 {:.0f} ms\n", what,
             ms.size(), percentile(ms, 0.5), percentile(ms, 0), percentile(ms, 1),
             percentile(ms, 0.9));
}

struct Timings {
  double answer_ms = 0;   // click -> answer applied at the console
  double picture_ms = 0;  // click -> first decoded picture at the console
};

// Ends the session from the window, waits for the new code, and lets the console go.
qa::Status end_session(AgentRig& rig, qa::e2e::Console& console) {
  auto end = rig.wait_for_widget("Terminer la session", 20s);
  if (!end) return std::unexpected(end.error());
  const size_t before_end = rig.agent().out_lines().size();
  if (auto ended = rig.click(*end); !ended) return std::unexpected(ended.error());
  if (auto code = rig.wait_for_code(before_end, 30s); !code) return std::unexpected(code.error());
  (void)console.command({{"cmd", "quit"}});
  console.process().wait_exit(10s);
  return {};
}

// One session: the console's offer, the click, the first picture, then the end from the window.
qa::Result<Timings> one_session(AgentRig& rig, const std::vector<std::string>& console_args) {
  auto console = rig.start_console(console_args);
  if (!console) return std::unexpected(console.error());
  if (!(*console)->wait_event("offer_sent", 30s)) return qa::fail("the console sent no offer");
  auto allow = rig.wait_for_widget("Autoriser", 20s);
  if (!allow) return std::unexpected(allow.error());
  // The pointer rests on the button first, as a person's would: the click alone is timed.
  auto& xvfb = rig.xvfb();
  if (!xvfb.run({"xdotool", "mousemove", "--sync", std::to_string(allow->centre_x()),
                 std::to_string(allow->centre_y())})) {
    return qa::fail("xdotool mousemove");
  }
  std::this_thread::sleep_for(100ms);
  // xdotool returns about 100 ms after its click reached the server: the console's events are
  // awaited meanwhile.
  const auto clicked = Clock::now();
  bool click_ran = false;
  std::thread clicker([&] { click_ran = xvfb.run({"xdotool", "click", "1"}).has_value(); });
  Timings timings;
  const bool answered = (*console)->wait_event("answer_applied", 30s).has_value();
  timings.answer_ms = ms_between(clicked, Clock::now());
  const bool pictured = answered && (*console)->wait_event("picture", 30s).has_value();
  timings.picture_ms = ms_between(clicked, Clock::now());
  clicker.join();
  if (!click_ran) return qa::fail("xdotool click");
  if (!answered) return qa::fail("no verified answer");
  if (!pictured) return qa::fail("no picture");

  if (auto ended = end_session(rig, **console); !ended) return std::unexpected(ended.error());
  return timings;
}

double cpu_seconds_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name, which may hold spaces, start after its closing ')'.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::vector<std::string> values(std::istream_iterator<std::string>(fields), {});
  if (values.size() < 13) return 0;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return (std::stod(values[11]) + std::stod(values[12])) / ticks;
}

// CPU seconds per second of `pid` over `seconds`, after `warmup`.
double cpu_rate(pid_t pid, std::chrono::seconds warmup, std::chrono::seconds seconds) {
  std::this_thread::sleep_for(warmup);
  const double before = cpu_seconds_of(pid);
  const auto from = Clock::now();
  std::this_thread::sleep_for(seconds);
  const double used = cpu_seconds_of(pid) - before;
  return used / std::chrono::duration<double>(Clock::now() - from).count();
}

std::string summary(std::vector<double> values) {
  return fmt::format("{:.3f} ({:.3f}..{:.3f})", percentile(values, 0.5), percentile(values, 0),
                     percentile(values, 1));
}

using qa::test_support::ChildProcess;

qa::Result<std::unique_ptr<ChildProcess>> start_on(const AgentRig& rig,
                                                   const std::vector<std::string>& argv) {
  ChildProcess::Options options;
  options.env = {{"DISPLAY", rig.xvfb().display()}};
  return ChildProcess::start(argv, options);
}

// The agent's CPU rate during one session streaming the scrolling terminal.
qa::Result<double> agent_rate(AgentRig& rig, std::chrono::seconds seconds) {
  auto console = rig.open_session();
  if (!console) return std::unexpected(console.error());
  double rate = 0;
  {
    // It covers the window: the session is opened before and ended after.
    auto mover = start_on(rig, {QA_MOVING_DESKTOP, "terminal"});
    if (!mover) return std::unexpected(mover.error());
    rate = cpu_rate(rig.agent().pid(), 3s, seconds);
  }
  std::this_thread::sleep_for(500ms);
  if (auto ended = end_session(rig, **console); !ended) return std::unexpected(ended.error());
  return rate;
}

qa::Result<double> ffmpeg_rate(AgentRig& rig, std::chrono::seconds seconds) {
  auto mover = start_on(rig, {QA_MOVING_DESKTOP, "terminal"});
  if (!mover) return std::unexpected(mover.error());
  auto ffmpeg = start_on(rig, {"ffmpeg",
                               "-nostdin",
                               "-hide_banner",
                               "-loglevel",
                               "fatal",
                               "-f",
                               "x11grab",
                               "-framerate",
                               "15",
                               "-video_size",
                               "1920x1080",
                               "-i",
                               rig.xvfb().display(),
                               "-c:v",
                               "libx264",
                               "-preset",
                               "ultrafast",
                               "-tune",
                               "zerolatency",
                               "-b:v",
                               "4M",
                               "-pix_fmt",
                               "yuv420p",
                               "-fps_mode",
                               "passthrough",
                               "-f",
                               "null",
                               "-"});
  if (!ffmpeg) return std::unexpected(ffmpeg.error());
  return cpu_rate((*ffmpeg)->pid(), 3s, seconds);
}

int bench_cpu(AgentRig& rig, int rounds, std::chrono::seconds seconds) {
  std::vector<double> ours, theirs, ratios;
  for (int round = 0; round < rounds; ++round) {
    qa::Result<double> agent = 0.0, ffmpeg = 0.0;
    if (round % 2 == 0) {
      agent = agent_rate(rig, seconds);
      if (agent) ffmpeg = ffmpeg_rate(rig, seconds);
    } else {
      ffmpeg = ffmpeg_rate(rig, seconds);
      if (ffmpeg) agent = agent_rate(rig, seconds);
    }
    if (!agent || !ffmpeg) {
      fmt::print(stderr, "round {}: {}\n", round + 1,
                 (!agent ? agent.error() : ffmpeg.error()).long_form());
      return 1;
    }
    ours.push_back(*agent);
    theirs.push_back(*ffmpeg);
    ratios.push_back(*agent / *ffmpeg);
    fmt::print("round {} ({} first): agent {:.3f} CPU s/s, ffmpeg {:.3f} CPU s/s, ratio {:.3f}\n",
               round + 1, round % 2 == 0 ? "agent" : "ffmpeg", *agent, *ffmpeg, ratios.back());
  }
  fmt::print(
      "scrolling terminal at 1920x1080, whole agent vs ffmpeg: agent {} CPU s/s, ffmpeg {} CPU "
      "s/s, ratio {}\n",
      summary(ours), summary(theirs), summary(ratios));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool cpu = argc > 1 && std::string(argv[1]) == "cpu";
  if (cpu) {
    ++argv;
    --argc;
  }
  const int count = argc > 1 ? std::max(2, std::atoi(argv[1])) : (cpu ? 5 : 12);
  if (auto why = AgentRig::unavailable()) {
    fmt::print(stderr, "cannot run: {}\n", *why);
    return 1;
  }
  qa::e2e::RigOptions options;
  options.width = 1920;
  options.height = 1080;
  auto rig = AgentRig::start(options);
  if (!rig) {
    fmt::print(stderr, "set-up: {}\n", rig.error().long_form());
    return 1;
  }
  if (cpu) {
    return bench_cpu(**rig, count, std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 10));
  }
  struct Side {
    std::string name;
    std::vector<std::string> args;
    std::vector<double> answer_ms, picture_ms;
  };
  std::vector<Side> sides = {{"console with webrtcbin's 200 ms jitter buffer", {}, {}, {}},
                             {"console with a browser's jitter buffer (0 ms at start)",
                              {"--receive-latency", "0"},
                              {},
                              {}}};
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    Side& side = sides[static_cast<size_t>(i) % sides.size()];
    auto timings = one_session(**rig, side.args);
    if (!timings) {
      fmt::print(stderr, "session {}: {}\n", i + 1, timings.error().long_form());
      ++failures;
      break;
    }
    side.answer_ms.push_back(timings->answer_ms);
    side.picture_ms.push_back(timings->picture_ms);
    fmt::print("session {:2} ({}): click -> answer applied {:.0f} ms, -> first picture {:.0f} ms\n",
               i + 1, i % 2 == 0 ? "200 ms buffer" : "0 ms buffer", timings->answer_ms,
               timings->picture_ms);
  }
  for (const Side& side : sides) {
    fmt::print("{}:\n", side.name);
    print_distribution("  \"Autoriser\" clicked -> answer applied at the console", side.answer_ms);
    print_distribution("  \"Autoriser\" clicked -> first decoded picture", side.picture_ms);
  }
  return failures == 0 ? 0 : 1;
}
