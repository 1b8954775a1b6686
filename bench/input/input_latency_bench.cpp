// Measures how long a remote-control command takes from entering the input thread's queue to
// being seen by an X client: a private Xvfb, the real X11 platform, the input thread, and a
// recording window. Prints p50, p95 and the maximum per kind of command.
//
//   build/release/bench/input/input_latency_bench [count]

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "input/input_thread.h"
#include "platform/x11/x11_platform.h"
#include "support/x11_recorder/x11_recorder.h"
#include "support/xvfb/xvfb.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qa::test_support::RecordedEvent;

struct Figures {
  double p50_ms, p95_ms, max_ms;
};

Figures summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[static_cast<size_t>(q * (samples.size() - 1))]; };
  return {at(0.50), at(0.95), samples.back()};
}

// Sends each command and waits until the recorder holds one more event matching `seen`.
template <class Make, class Seen>
std::vector<double> measure(qa::Sender<qa::Command>& commands, qa::test_support::X11Recorder& rec,
                            int count, Make make, Seen seen) {
  std::vector<double> samples;
  for (int i = 0; i < count; ++i) {
    rec.clear();
    auto start = Clock::now();
    commands.try_send(make(i));
    bool ok = rec.wait_until(
        [&](const std::vector<RecordedEvent>& events) {
          return std::any_of(events.begin(), events.end(),
                             [&](const RecordedEvent& e) { return seen(i, e); });
        },
        2s);
    auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!ok) {
      fmt::print(stderr, "command {} never arrived\n", i);
      std::exit(1);
    }
    samples.push_back(elapsed);
  }
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  auto server = qa::test_support::Xvfb::start(1920, 1080);
  if (!server) {
    fmt::print(stderr, "{}\n", server.error().message());
    return 1;
  }
  auto recorder = qa::test_support::X11Recorder::start((*server)->display());
  auto platform = qa::platform::x11::open_x11_platform((*server)->display());
  if (!recorder || !platform) {
    fmt::print(stderr, "set-up failed\n");
    return 1;
  }
  auto zone = std::make_shared<qa::SharedZone>(qa::Zone{0, 0, 1920, 1080});
  auto [commands, hold] = qa::spawn_input_thread(*platform, zone).value();

  auto moves = measure(
      commands, **recorder, count,
      [](int i) {
        return qa::Command{qa::Move{(i % 2 == 0) ? 0.25 : 0.75, 0.5}};
      },
      [](int i, const RecordedEvent& e) {
        return e.kind == RecordedEvent::Kind::motion && e.x == ((i % 2 == 0) ? 480 : 1440);
      });
  auto keys = measure(
      commands, **recorder, count,
      [](int i) {
        return qa::Command{qa::Key{"a", i % 2 == 0}};
      },
      [](int i, const RecordedEvent& e) {
        return e.kind ==
               (i % 2 == 0 ? RecordedEvent::Kind::key_press : RecordedEvent::Kind::key_release);
      });
  auto texts = measure(
      commands, **recorder, count, [](int) { return qa::Command{qa::Text{"é"}}; },
      [](int, const RecordedEvent& e) { return e.text == "é"; });

  fmt::print("input latency, command queued -> event seen by an X client ({} each)\n", count);
  for (auto [name, samples] : {std::pair{"move", &moves}, std::pair{"key", &keys},
                               std::pair{"text (spare keycode)", &texts}}) {
    Figures f = summarise(*samples);
    fmt::print("  {:<22} p50 {:.3f} ms  p95 {:.3f} ms  max {:.3f} ms\n", name, f.p50_ms, f.p95_ms,
               f.max_ms);
  }
  commands.reset();
  // The detached input thread gives its spare keycodes back after a grace period; the server
  // must outlive that, or Xlib ends the process on the lost connection.
  std::this_thread::sleep_for(500ms);
  return 0;
}
