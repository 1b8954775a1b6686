// The window's cost between user actions: CPU time of the window's thread and frames drawn over a
// fixed time, with the real X11 platform (its permission checks included) on a private Xvfb.
//   idle:    a code is shown and nothing changes: the thread must sleep (0.0 % of a core, no frame)
//   spinner: no code yet: the spinner turns at most 30 frames a second

#include <fmt/format.h>
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/platform.h"
#include "support/window_harness/window_harness.h"

namespace {

using namespace std::chrono_literals;
using qa::test_support::WindowHarness;
using qa::test_support::WindowSession;

double cpu_seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Figures {
  double window_cpu_percent = 0;
  double process_cpu_percent = 0;
  double frames_per_second = 0;
  size_t frames = 0;
};

int run_case(WindowHarness& harness, std::shared_ptr<qa::platform::Platform> platform,
             const char* name, bool with_code, std::chrono::seconds duration) {
  auto shared = std::make_shared<qa::UiShared>();
  if (with_code) {
    shared->set_code("K7QF-M2XA");
    shared->set_status(qa::UiStatus::waiting());
  }
  clockid_t window_clock{};
  pthread_getcpuclockid(pthread_self(), &window_clock);  // run_ui runs on this thread
  Figures figures;
  bool ok = false;
  auto ui = harness.run(shared, platform, [&](WindowSession& window) {
    if (!window.wait_for(with_code ? "K7QF-M2XA" : "spinner")) return;
    if (with_code && !window.park_pointer()) return;
    if (!with_code) (void)window.move_to(799, 599);
    std::this_thread::sleep_for(1s);
    double cpu_start = cpu_seconds(window_clock);
    double process_start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    double counter_start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    auto start = std::chrono::steady_clock::now();
    uint64_t marker = window.frame_marker();
    // The hook replaces its file once per frame: watching it counts the frames.
    while (std::chrono::steady_clock::now() - start < duration) {
      std::this_thread::sleep_for(2ms);
      uint64_t now_marker = window.frame_marker();
      if (now_marker != marker) {
        ++figures.frames;
        marker = now_marker;
      }
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.window_cpu_percent = 100.0 * (cpu_seconds(window_clock) - cpu_start) / wall;
    // The whole process but this counting thread.
    double counter = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - counter_start;
    figures.process_cpu_percent =
        100.0 * (cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_start - counter) / wall;
    figures.frames_per_second = static_cast<double>(figures.frames) / wall;
    ok = true;
  });
  if (!ui || !ok) {
    fmt::print(stderr, "{}: measurement failed{}\n", name, ui ? "" : ": " + ui.error().long_form());
    return 1;
  }
  fmt::print(
      "{:<8} {:>4} s  window thread {:6.2f} %  whole process {:6.2f} %  {:5} frames  {:5.1f} "
      "frames/s\n",
      name, duration.count(), figures.window_cpu_percent, figures.process_cpu_percent,
      figures.frames, figures.frames_per_second);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::chrono::seconds duration(argc > 1 ? std::atoi(argv[1]) : 30);
  auto harness = WindowHarness::start();
  if (!harness) {
    fmt::print(stderr, "Xvfb: {}\n", harness.error().long_form());
    return 1;
  }
  auto platform = qa::platform::open_system_platform();
  if (!platform) {
    fmt::print(stderr, "platform: {}\n", platform.error().long_form());
    return 1;
  }
  fmt::print(
      "window CPU (% of one core) on Xvfb with Mesa llvmpipe (LIBGL_ALWAYS_SOFTWARE=1); the whole\n"
      "process adds llvmpipe's threads (this bench's frame-counting thread left out)\n");
  int failures = run_case(**harness, *platform, "idle", true, duration);
  failures += run_case(**harness, *platform, "spinner", false, duration);
  return failures == 0 ? 0 : 1;
}
