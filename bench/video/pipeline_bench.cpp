// The capture thread as the session runs it, on the display named by DISPLAY: capture, scale,
// convert, encode. Runs for the given number of seconds and prints the pictures it received;
// the script around it measures the process's CPU time.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "platform/platform.h"
#include "video/capture_thread.h"
#include "video/screens.h"

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  auto platform = qa::platform::open_system_platform();
  if (!platform) {
    fmt::print(stderr, "pipeline_bench: {}\n", platform.error().message());
    return 1;
  }
  auto screens = qa::list_screens(**platform);
  if (!screens || screens->empty()) {
    fmt::print(stderr, "pipeline_bench: no screen\n");
    return 1;
  }
  auto state = qa::ScreenState::starting_with(screens->front());
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto frames = qa::start_video(*platform, state, stop);

  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  uint64_t pictures = 0, bytes = 0;
  while (std::chrono::steady_clock::now() < end) {
    auto frame = frames.receive_for(end - std::chrono::steady_clock::now());
    if (!frame) {
      if (frames.ended()) break;
      continue;
    }
    ++pictures;
    bytes += frame->bytes().size();
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stop->store(true);
  fmt::print("pictures {} seconds {:.2f} bitrate_kbps {:.0f}\n", pictures, elapsed,
             bytes * 8 / elapsed / 1000);
  return 0;
}
