// The conversion kernel alone: a 1080p capture converted as it is, and a 2160p capture scaled
// down to 1080p on the way; both with the picture already in this core's caches from the previous
// round, and the 1080p one also just rewritten by a thread on another core, as the X server hands
// a capture over (only the conversion is timed).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "video/convert.h"

namespace qa {
namespace {

// Random pixels from a fixed seed, so that runs compare.
std::vector<uint8_t> random_pixels(uint32_t width, uint32_t height) {
  std::vector<uint8_t> bytes(size_t{width} * height * 4);
  std::mt19937 rng(1);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

platform::Image capture_of(uint32_t width, uint32_t height, const std::vector<uint8_t>& bytes) {
  return {width, height, size_t{width} * 4, platform::PixelOrder::bgrx, bytes.data(), std::nullopt};
}

void convert_capture(benchmark::State& state, uint32_t width, uint32_t height) {
  const std::vector<uint8_t> bytes = random_pixels(width, height);
  const platform::Image image = capture_of(width, height, bytes);
  I420Picture picture;
  for (auto _ : state) {
    convert_to_i420(image, picture);
    benchmark::DoNotOptimize(picture.y());
  }
  state.SetItemsProcessed(state.iterations());
}

// Rewrites the picture on another core whenever asked, and waits until it has.
class OtherCoreWriter {
 public:
  explicit OtherCoreWriter(std::vector<uint8_t>& bytes) : bytes_(bytes) {
    thread_ = std::thread([this] { run(); });
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET((sched_getcpu() + 4) % static_cast<int>(std::thread::hardware_concurrency()), &cpus);
    pthread_setaffinity_np(thread_.native_handle(), sizeof cpus, &cpus);
  }
  ~OtherCoreWriter() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  void rewrite() {
    std::unique_lock lock(mutex_);
    ++wanted_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return done_ == wanted_; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || done_ != wanted_; });
      if (stop_) return;
      // A copy of itself shifted by one byte: new values, written as a capture is.
      std::memmove(bytes_.data() + 1, bytes_.data(), bytes_.size() - 1);
      ++done_;
      changed_.notify_all();
    }
  }

  std::vector<uint8_t>& bytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t wanted_ = 0, done_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

void convert_fresh_capture(benchmark::State& state) {
  constexpr uint32_t kWidth = 1920, kHeight = 1080;
  std::vector<uint8_t> bytes = random_pixels(kWidth, kHeight);
  const platform::Image image = capture_of(kWidth, kHeight, bytes);
  I420Picture picture;
  OtherCoreWriter writer(bytes);
  for (auto _ : state) {
    state.PauseTiming();
    writer.rewrite();
    state.ResumeTiming();
    convert_to_i420(image, picture);
    benchmark::DoNotOptimize(picture.y());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(convert_capture, 1920x1080_unscaled, 1920, 1080)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert_capture, 3840x2160_to_1920x1080, 3840, 2160)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(convert_fresh_capture)
    ->Name("convert_capture/1920x1080_written_on_another_core")
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qa

BENCHMARK_MAIN();
