#include "video/convert.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "video/row_pair_avx2.h"

namespace qa {
namespace {

// Byte offsets of red, green and blue inside one 4-byte pixel.
struct Channels {
  int r;
  int g;
  int b;
};
constexpr Channels kBgrx{2, 1, 0};
constexpr Channels kRgba{0, 1, 2};

// The integer forms below equal the single-precision BT.601 formulas bit for bit (the unit tests
// prove it): every float intermediate there is a multiple of 1/1024 well inside float's 24-bit
// mantissa, and no result leaves 16…240, so clamping and truncation reduce to the shifts.
template <Channels C>
[[gnu::always_inline]] inline void luma_row(const uint8_t* __restrict src, uint8_t* __restrict y,
                                            uint32_t width) {
  for (uint32_t i = 0; i < width; ++i) {
    const uint8_t* p = src + 4 * size_t{i};
    y[i] = static_cast<uint8_t>((66 * p[C.r] + 129 * p[C.g] + 25 * p[C.b] + 4096) >> 8);
  }
}

template <Channels C>
[[gnu::always_inline]] inline void chroma_row(const uint8_t* __restrict top,
                                              const uint8_t* __restrict bottom,
                                              uint8_t* __restrict u, uint8_t* __restrict v,
                                              uint32_t half_width) {
  for (uint32_t i = 0; i < half_width; ++i) {
    const uint8_t* a = top + 8 * size_t{i};
    const uint8_t* b = bottom + 8 * size_t{i};
    const int r = a[C.r] + a[4 + C.r] + b[C.r] + b[4 + C.r];
    const int g = a[C.g] + a[4 + C.g] + b[C.g] + b[4 + C.g];
    const int bl = a[C.b] + a[4 + C.b] + b[C.b] + b[4 + C.b];
    u[i] = static_cast<uint8_t>((131072 - 38 * r - 74 * g + 112 * bl) >> 10);
    v[i] = static_cast<uint8_t>((131072 + 112 * r - 94 * g - 18 * bl) >> 10);
  }
}

// A rectangle of the output picture with even edges: [x0, x1) × [y0, y1).
struct Span {
  uint32_t x0, x1, y0, y1;
};

// Which form of the inner loop a build uses.
enum class Kernel { plain, avx2 };

// Converts the columns [x0, x1) of one pair of rows into two Y rows and one U and V row; `top`
// and `bottom` hold the source pixels of those columns (already at the output width).
template <Channels C, Kernel K>
[[gnu::always_inline]] inline void convert_row_pair(const uint8_t* top, const uint8_t* bottom,
                                                    I420Picture& out, uint32_t row, uint32_t x0,
                                                    uint32_t x1) {
  const uint32_t w = out.width();
  uint8_t* y_top = out.y() + size_t{row} * w + x0;
  uint8_t* y_bottom = y_top + w;
  const size_t chroma = size_t{row / 2} * (w / 2) + x0 / 2;
  uint8_t* u = out.u() + chroma;
  uint8_t* v = out.v() + chroma;
  uint32_t done = 0;
  if constexpr (K == Kernel::avx2) {
    static_assert(C.g == 1 && C.r + C.b == 2);
    done = row_pair_avx2::convert<C.r>(top, bottom, y_top, y_bottom, u, v, x1 - x0);
  }
  // What is left (all of it for the plain kernel) is never more than 31 pixels for the AVX2 one.
  const uint32_t left = x1 - x0 - done;
  luma_row<C>(top + 4 * size_t{done}, y_top + done, left);
  luma_row<C>(bottom + 4 * size_t{done}, y_bottom + done, left);
  chroma_row<C>(top + 4 * size_t{done}, bottom + 4 * size_t{done}, u + done / 2, v + done / 2,
                left / 2);
}

template <Channels C, Kernel K>
[[gnu::always_inline]] inline void convert_unscaled(const platform::Image& image, I420Picture& out,
                                                    Span span) {
  for (uint32_t row = span.y0; row < span.y1; row += 2) {
    const uint8_t* top = image.data + size_t{row} * image.stride + 4 * size_t{span.x0};
    convert_row_pair<C, K>(top, top + image.stride, out, row, span.x0, span.x1);
  }
}

// Nearest neighbour: output column x takes source column floor(x × W / W'), output row y source
// row floor(y × H / H'). Two source rows at a time are gathered into a small buffer at the output
// width, then go through the same row kernels as an unscaled picture.
template <Channels C, Kernel K>
[[gnu::always_inline]] inline void convert_scaled(const platform::Image& image, I420Picture& out,
                                                  Span span) {
  const uint32_t w = out.width();
  const uint32_t h = out.height();
  const uint32_t count = span.x1 - span.x0;
  std::array<uint32_t, kWidestPicture> columns;
  for (uint32_t x = 0; x < count; ++x) {
    columns[x] = static_cast<uint32_t>(uint64_t{span.x0 + x} * image.width / w);
  }
  std::array<uint32_t, kWidestPicture> top;
  std::array<uint32_t, kWidestPicture> bottom;
  auto gather = [&](uint32_t row, std::array<uint32_t, kWidestPicture>& into) {
    const uint64_t source_row = uint64_t{row} * image.height / h;
    const uint8_t* src = image.data + source_row * image.stride;
    for (uint32_t x = 0; x < count; ++x) {
      std::memcpy(&into[x], src + 4 * size_t{columns[x]}, 4);
    }
  };
  for (uint32_t row = span.y0; row < span.y1; row += 2) {
    gather(row, top);
    gather(row + 1, bottom);
    convert_row_pair<C, K>(reinterpret_cast<const uint8_t*>(top.data()),
                           reinterpret_cast<const uint8_t*>(bottom.data()), out, row, span.x0,
                           span.x1);
  }
}

template <Channels C, Kernel K>
[[gnu::always_inline]] inline void convert(const platform::Image& image, I420Picture& out,
                                           std::span<const Span> spans) {
  const bool unscaled = out.width() == image.width && out.height() == image.height;
  for (const Span& span : spans) {
    unscaled ? convert_unscaled<C, K>(image, out, span) : convert_scaled<C, K>(image, out, span);
  }
}

template <Channels C>
void convert_baseline(const platform::Image& image, I420Picture& out, std::span<const Span> spans) {
  convert<C, Kernel::plain>(image, out, spans);
}

// The same loops compiled for AVX2, whose byte shuffles the baseline (SSE2) lacks, around the
// hand-written inner loop. Chosen at run time rather than through an ifunc, whose resolver runs
// before the sanitizers' runtimes are ready.
template <Channels C>
[[gnu::target("avx2")]] void convert_avx2(const platform::Image& image, I420Picture& out,
                                          std::span<const Span> spans) {
  convert<C, Kernel::avx2>(image, out, spans);
}

void convert_spans(const platform::Image& image, I420Picture& out, std::span<const Span> spans,
                   SimdLevel level) {
  const bool bgrx = image.order == platform::PixelOrder::bgrx;
  if (level == SimdLevel::avx2) {
    bgrx ? convert_avx2<kBgrx>(image, out, spans) : convert_avx2<kRgba>(image, out, spans);
  } else {
    bgrx ? convert_baseline<kBgrx>(image, out, spans) : convert_baseline<kRgba>(image, out, spans);
  }
}

// The output positions [first, last) whose nearest-neighbour source lies in [from, to) of a side
// scaled from `source` to `scaled` (at position p the source is floor(p × source / scaled)),
// widened to even edges.
std::pair<uint32_t, uint32_t> scaled_range(uint32_t from, uint32_t to, uint32_t source,
                                           uint32_t scaled) {
  auto first_at = [&](uint64_t s) {
    return static_cast<uint32_t>((s * scaled + source - 1) / source);
  };
  const uint32_t first = std::min(first_at(from), scaled) & ~uint32_t{1};
  const uint32_t last = std::min((first_at(to) + 1) & ~uint32_t{1}, scaled);
  return {first, last};
}

}  // namespace

PictureSize scaled_size(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return {};
  const uint32_t w = std::min(width, kWidestPicture) & ~uint32_t{1};
  const uint64_t h = (uint64_t{w} * height / width) & ~uint64_t{1};
  if (w == 0 || h == 0) return {};
  return {w, static_cast<uint32_t>(h)};
}

SimdLevel best_simd_level() {
  static const SimdLevel best =
      __builtin_cpu_supports("avx2") ? SimdLevel::avx2 : SimdLevel::baseline;
  return best;
}

void convert_to_i420(const platform::Image& image, I420Picture& out) {
  convert_to_i420(image, out, best_simd_level());
}

void convert_to_i420(const platform::Image& image, I420Picture& out, SimdLevel level) {
  const PictureSize size = scaled_size(image.width, image.height);
  out.resize(size.width, size.height);
  if (out.empty()) return;
  const Span whole{0, out.width(), 0, out.height()};
  convert_spans(image, out, std::span(&whole, 1), level);
}

void convert_changed_to_i420(const platform::Image& image,
                             std::span<const platform::PixelRect> changed, I420Picture& out) {
  convert_changed_to_i420(image, changed, out, best_simd_level());
}

void convert_changed_to_i420(const platform::Image& image,
                             std::span<const platform::PixelRect> changed, I420Picture& out,
                             SimdLevel level) {
  if (out.empty()) return;
  std::vector<Span> spans;
  spans.reserve(changed.size());
  for (const platform::PixelRect& rect : changed) {
    const auto x_end =
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t{rect.x} + rect.width, image.width));
    const auto y_end =
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t{rect.y} + rect.height, image.height));
    if (rect.x >= x_end || rect.y >= y_end) continue;
    auto [x0, x1] = scaled_range(rect.x, x_end, image.width, out.width());
    auto [y0, y1] = scaled_range(rect.y, y_end, image.height, out.height());
    if (x0 < x1 && y0 < y1) spans.push_back({x0, x1, y0, y1});
  }
  convert_spans(image, out, spans, level);
}

}  // namespace qa
