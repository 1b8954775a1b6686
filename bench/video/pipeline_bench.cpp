// The capture thread as the session runs it, on the display named by DISPLAY: capture, scale,
// convert, encode. Runs for the given number of seconds; every 100 ms it prints a line with the
// pictures made so far (every capture, including those the encoder's rate control skipped) and
// the encoded pictures received, so that the script around it can take the process's CPU time
// and the picture count at the same moments, after start-up.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/platform.h"
#include "video/capture_thread.h"
#include "video/screens.h"

namespace {

using namespace qa::platform;

// The system platform, counting the pictures captured through it.
class CountingPlatform final : public Platform {
 public:
  explicit CountingPlatform(std::shared_ptr<Platform> inner) : inner_(std::move(inner)) {}

  uint64_t captures() const { return captures_->load(); }

  std::string os_name() const override { return inner_->os_name(); }
  qa::Result<std::vector<Display>> active_displays(size_t max_count) override {
    return inner_->active_displays(max_count);
  }
  qa::Result<std::unique_ptr<ScreenCapturer>> open_capturer() override {
    auto capturer = inner_->open_capturer();
    if (!capturer) return capturer;
    return std::make_unique<Counting>(std::move(*capturer), captures_);
  }
  qa::Result<std::unique_ptr<InputInjector>> open_injector() override {
    return inner_->open_injector();
  }
  bool screen_capture_granted() override { return inner_->screen_capture_granted(); }
  bool request_screen_capture() override { return inner_->request_screen_capture(); }
  bool input_control_granted() override { return inner_->input_control_granted(); }

 private:
  class Counting final : public ScreenCapturer {
   public:
    Counting(std::unique_ptr<ScreenCapturer> inner, std::shared_ptr<std::atomic<uint64_t>> count)
        : inner_(std::move(inner)), count_(std::move(count)) {}
    qa::Result<Image> capture(const Rect& area) override {
      ++*count_;
      return inner_->capture(area);
    }

   private:
    std::unique_ptr<ScreenCapturer> inner_;
    std::shared_ptr<std::atomic<uint64_t>> count_;
  };

  std::shared_ptr<Platform> inner_;
  std::shared_ptr<std::atomic<uint64_t>> captures_ = std::make_shared<std::atomic<uint64_t>>(0);
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  auto system = open_system_platform();
  if (!system) {
    fmt::print(stderr, "pipeline_bench: {}\n", system.error().message());
    return 1;
  }
  auto platform = std::make_shared<CountingPlatform>(*system);
  auto screens = qa::list_screens(*platform);
  if (!screens || screens->empty()) {
    fmt::print(stderr, "pipeline_bench: no screen\n");
    return 1;
  }
  auto state = qa::ScreenState::starting_with(screens->front());
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto frames = qa::start_video(platform, state, stop).value();

  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::duration<double>(seconds));
  uint64_t sent = 0, bytes = 0;
  auto next_report = start;
  while (std::chrono::steady_clock::now() < end) {
    if (std::chrono::steady_clock::now() >= next_report) {
      fmt::print("progress captured {} sent {}\n", platform->captures(), sent);
      std::fflush(stdout);
      next_report += std::chrono::milliseconds(100);
    }
    auto frame = frames.receive_for(std::min(end, next_report) - std::chrono::steady_clock::now());
    if (!frame) {
      if (frames.ended()) break;
      continue;
    }
    ++sent;
    bytes += frame->bytes().size();
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const uint64_t captured = platform->captures();
  stop->store(true);
  fmt::print("captured {} sent {} seconds {:.2f} bitrate_kbps {:.0f}\n", captured, sent, elapsed,
             bytes * 8 / elapsed / 1000);
  return 0;
}
