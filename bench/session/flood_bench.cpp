// What a console that pours messages as fast as the channel takes them makes the real agent hold,
// in the end-to-end set-up (agent and test service in one network namespace, console in another,
// window on a private Xvfb; no STUN server). Needs root.
//
//   flood_bench texts [count]    `count` (default 3000) "text" commands of 60,000 characters on
//                                "control": the input thread types far slower than they come
//   flood_bench binary [count]   `count` (default 3000) binary messages of 60,000 bytes on "files"
//                                while that channel is busy with a long download
//   flood_bench negotiated [count]
//                                `count` (default 3000) texts of 60,000 characters on "x", a
//                                channel agreed out of band on stream 40: the agent never hears
//                                of it, so nothing of the agent reads them
//   flood_bench negotiated-binary [count]
//                                the same as binary messages of 60,000 bytes
//
// Prints the agent's resident memory (VmRSS) before the session, at its peak while the console
// pours (sampled every 20 ms), and 5 s after "Terminer la session" has brought the next code,
// with what the console saw of its pour (all sent, or the error that stopped it) and the agent's
// "Canal fermé" lines.

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "e2e/main/agent_rig.h"

namespace {

using namespace std::chrono_literals;
using qa::e2e::AgentRig;

constexpr size_t kMessageSize = 60'000;

double mib(size_t kib) {
  return static_cast<double>(kib) / 1024.0;
}

enum class Mode { texts, binary, negotiated, negotiated_binary };

qa::Status run(AgentRig& rig, Mode mode, size_t count) {
  const bool binary = mode == Mode::binary || mode == Mode::negotiated_binary;
  const bool negotiated = mode == Mode::negotiated || mode == Mode::negotiated_binary;
  auto rss_kib = [&rig] { return rig.agent().status_number("VmRSS"); };
  std::string download;
  if (mode == Mode::binary) {
    // A sparse file: its download keeps "files" busy for as long as the pour lasts.
    download = rig.home() / "long.bin";
    if (::truncate(download.c_str(), 0) != 0) {
      std::ofstream(download).close();
    }
    if (::truncate(download.c_str(), 8LL << 30) != 0) return qa::fail("cannot size long.bin");
  }
  const size_t idle = rss_kib();
  // Like a browser's `createDataChannel("x", {negotiated: true, id: 40})`.
  auto console = rig.open_session(negotiated ? std::vector<std::string>{"--negotiated", "x:40"}
                                             : std::vector<std::string>{});
  if (!console) return std::unexpected(console.error());
  std::this_thread::sleep_for(2s);
  const size_t before = rss_kib();

  std::atomic<bool> pouring = true;
  std::atomic<size_t> peak = before;
  std::thread sampler([&] {
    while (pouring.load()) {
      peak = std::max(peak.load(), rss_kib());
      std::this_thread::sleep_for(20ms);
    }
  });
  const size_t err_mark = rig.agent().err_lines().size();
  const size_t mark = (*console)->mark();
  qa::Json pour;
  if (negotiated) {
    pour = {{"cmd", "pour"},
            {"channel", "x"},
            {"binary", binary},
            {"text", std::string(kMessageSize, binary ? 'b' : 'a')},
            {"count", count}};
  } else if (binary) {
    (void)(*console)->command({{"cmd", "send"},
                               {"channel", "files"},
                               {"text", qa::Json({{"t", "download"}, {"path", download}}).dump()}});
    pour = {{"cmd", "pour"},
            {"channel", "files"},
            {"binary", true},
            {"text", std::string(kMessageSize, 'b')},
            {"count", count}};
  } else {
    pour = {
        {"cmd", "pour"},
        {"channel", "control"},
        {"text", qa::Json({{"t", "text"}, {"text", std::string(kMessageSize - 30, 'a')}}).dump()},
        {"count", count}};
  }
  const auto started = std::chrono::steady_clock::now();
  (void)(*console)->command(pour);
  // Until all is sent, or the agent closes the channel (the console's send then fails).
  bool done = false;
  while (!done && (*console)->events("error", mark).empty() &&
         std::chrono::steady_clock::now() - started < 600s) {
    done = !(*console)->events("poured", mark).empty();
    std::this_thread::sleep_for(20ms);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::string outcome = done ? "all sent" : "stopped";
  if (!done) {
    for (const auto& error : (*console)->events("error", mark))
      outcome += " (" + error.dump() + ")";
  }
  std::this_thread::sleep_for(1s);
  pouring = false;
  sampler.join();

  auto end = rig.wait_for_widget("Terminer la session", 20s);
  if (!end) return std::unexpected(end.error());
  const size_t before_end = rig.agent().out_lines().size();
  if (auto clicked = rig.click(*end); !clicked) return clicked;
  if (auto code = rig.wait_for_code(before_end, 60s); !code) return std::unexpected(code.error());
  (void)(*console)->command({{"cmd", "quit"}});
  std::this_thread::sleep_for(5s);
  const size_t after = rss_kib();

  fmt::print("{} x {} messages of {} bytes on {} in {:.1f} s: {}\n", count,
             binary ? "binary" : "text", kMessageSize,
             negotiated ? "\"x\" (negotiated, stream 40)"
             : binary   ? "\"files\""
                        : "\"control\"",
             seconds, outcome);
  const auto& errs = rig.agent().err_lines();
  for (size_t i = err_mark; i < errs.size(); ++i) {
    if (errs[i].find("Canal fermé") != std::string::npos) fmt::print("agent: {}\n", errs[i]);
  }
  fmt::print(
      "agent VmRSS: before the session {:.0f} MiB, in the session before the pour {:.0f} MiB, peak "
      "{:.0f} MiB (+{:.0f}), 5 s after the end {:.0f} MiB (+{:.0f} on before the session)\n",
      mib(idle), mib(before), mib(peak), mib(peak) - mib(before), mib(after),
      mib(after) - mib(idle));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = argc > 1 ? argv[1] : "";
  const std::map<std::string, Mode> modes = {{"texts", Mode::texts},
                                             {"binary", Mode::binary},
                                             {"negotiated", Mode::negotiated},
                                             {"negotiated-binary", Mode::negotiated_binary}};
  const auto mode = modes.find(name);
  if (mode == modes.end()) {
    fmt::print(stderr, "usage: flood_bench texts|binary|negotiated|negotiated-binary [count]\n");
    return 2;
  }
  const size_t count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 3000;
  if (auto why = AgentRig::unavailable()) {
    fmt::print(stderr, "cannot run: {}\n", *why);
    return 1;
  }
  auto rig = AgentRig::start();
  if (!rig) {
    fmt::print(stderr, "set-up: {}\n", rig.error().long_form());
    return 1;
  }
  if (auto ran = run(**rig, mode->second, count); !ran) {
    fmt::print(stderr, "{}\n", ran.error().long_form());
    return 1;
  }
  return 0;
}
