// The conversion kernel alone: a 1080p capture converted as it is, and a 2160p capture scaled
// down to 1080p on the way.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "video/convert.h"

namespace qa {
namespace {

void convert_capture(benchmark::State& state, uint32_t width, uint32_t height) {
  std::vector<uint8_t> bytes(size_t{width} * height * 4);
  std::mt19937 rng(1);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  const platform::Image image{
      width, height, size_t{width} * 4, platform::PixelOrder::bgrx, bytes.data(), std::nullopt};
  I420Picture picture;
  for (auto _ : state) {
    convert_to_i420(image, picture);
    benchmark::DoNotOptimize(picture.y());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(convert_capture, 1920x1080_unscaled, 1920, 1080)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert_capture, 3840x2160_to_1920x1080, 3840, 2160)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qa

BENCHMARK_MAIN();
