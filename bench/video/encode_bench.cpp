// The encoder alone on 1080p pictures whose content moves a little from one picture to the next,
// as on a desktop with something scrolling.
#include <benchmark/benchmark.h>

#include <vector>

#include "video/convert.h"
#include "video/encoder/h264_encoder.h"

namespace qa {
namespace {

// Builds all 32 pictures before the timed loop, so only the encode is measured; consecutive
// encodes see content that has moved by one step.
void encode_moving_1080p(benchmark::State& state) {
  constexpr uint32_t kWidth = 1920, kHeight = 1080, kPictures = 32;
  std::vector<I420Picture> pictures(kPictures);
  std::vector<uint8_t> rgba(size_t{kWidth} * kHeight * 4);
  for (uint32_t n = 0; n < kPictures; ++n) {
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        uint8_t* p = &rgba[(size_t{y} * kWidth + x) * 4];
        // Inside x 961–1919, y 201–699, the content slides 4 pixels left per picture. Outside it,
        // columns below 900 scroll up 3 rows per picture (the bool x < 900 multiplies as 0 or 1),
        // and columns 900 and up stay still.
        const bool moving = x > 960 && y > 200 && y < 700;
        const uint32_t sx = moving ? x + 4 * n : x, sy = moving ? y : y + 3 * n * (x < 900);
        // Text-like marks: ink on every other 18-row band, in 5 of each 7 columns, with a glyph
        // dropped where the top three bits of the multiplicative hash of its column are zero.
        const bool ink = (sy / 18) % 2 == 0 && (sx % 7) < 5 && ((sx / 7 * 2654435761u) >> 29) != 0;
        // Bytes go in bgrx order. The moving area takes its colours from its shifted coordinates,
        // truncated to 8 bits, so they change as it moves.
        p[0] = ink ? 30 : uint8_t(moving ? sx : 250);
        p[1] = ink ? 30 : uint8_t(moving ? sy : 250);
        p[2] = ink ? 30 : uint8_t(moving ? sx ^ sy : 250);
        p[3] = 0;
      }
    }
    convert_to_i420(
        {kWidth, kHeight, kWidth * 4, platform::PixelOrder::bgrx, rgba.data(), std::nullopt},
        pictures[n]);
  }
  // If no encoder can be created, the run is reported as skipped with the encoder's message.
  auto encoder = H264Encoder::create();
  if (!encoder) {
    state.SkipWithError(encoder.error().message().c_str());
    return;
  }
  // Cycles 0, 1, …, 31, 0, … through the pictures.
  size_t n = 0;
  for (auto _ : state) {
    auto frame = encoder->encode(pictures[n++ % kPictures]);
    benchmark::DoNotOptimize(frame);
  }
  state.SetItemsProcessed(state.iterations());
}
// MinTime(3) makes the library run at least 3 seconds before it reports.
BENCHMARK(encode_moving_1080p)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
}  // namespace qa

BENCHMARK_MAIN();
