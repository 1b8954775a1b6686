#include "video/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace qa {
namespace {

using platform::Image;
using platform::PixelOrder;

// A captured picture held by the test, laid out as a capturer hands it over.
struct TestImage {
  uint32_t width;
  uint32_t height;
  size_t stride;
  PixelOrder order;
  std::vector<uint8_t> bytes;

  TestImage(uint32_t w, uint32_t h, PixelOrder o, size_t padding = 0)
      : width(w), height(h), stride(size_t{w} * 4 + padding), order(o), bytes(stride * h) {}

  Image view() const { return {width, height, stride, order, bytes.data(), std::nullopt}; }

  void set(uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = bytes.data() + y * stride + 4 * size_t{x};
    if (order == PixelOrder::bgrx) {
      p[0] = b, p[1] = g, p[2] = r, p[3] = 0xee;
    } else {
      p[0] = r, p[1] = g, p[2] = b, p[3] = 0xee;
    }
  }
};

struct Rgb {
  float r, g, b;
};

Rgb pixel_at(const TestImage& image, uint64_t x, uint64_t y) {
  const uint8_t* p = image.bytes.data() + y * image.stride + 4 * x;
  if (image.order == PixelOrder::bgrx) return {float(p[2]), float(p[1]), float(p[0])};
  return {float(p[0]), float(p[1]), float(p[2])};
}

uint8_t to_byte(float value) {
  return static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f));
}

// The conversion as people write it down: nearest-neighbour scaling, then BT.601 limited range in
// single-precision floating point, each result clamped and truncated.
I420Picture reference_i420(const TestImage& image, PictureSize size) {
  I420Picture out;
  out.resize(size.width, size.height);
  auto source = [&](uint32_t x, uint32_t y) {
    return pixel_at(image, uint64_t{x} * image.width / size.width,
                    uint64_t{y} * image.height / size.height);
  };
  for (uint32_t y = 0; y < size.height; ++y) {
    for (uint32_t x = 0; x < size.width; ++x) {
      const Rgb p = source(x, y);
      out.y()[size_t{y} * size.width + x] =
          to_byte(16.0f + (66.0f * p.r + 129.0f * p.g + 25.0f * p.b) / 256.0f);
    }
  }
  for (uint32_t y = 0; y < size.height; y += 2) {
    for (uint32_t x = 0; x < size.width; x += 2) {
      const Rgb a = source(x, y), b = source(x + 1, y), c = source(x, y + 1),
                d = source(x + 1, y + 1);
      const float rm = (a.r + b.r + c.r + d.r) / 4.0f;
      const float gm = (a.g + b.g + c.g + d.g) / 4.0f;
      const float bm = (a.b + b.b + c.b + d.b) / 4.0f;
      const size_t at = size_t{y / 2} * (size.width / 2) + x / 2;
      out.u()[at] = to_byte(128.0f + (-38.0f * rm - 74.0f * gm + 112.0f * bm) / 256.0f);
      out.v()[at] = to_byte(128.0f + (112.0f * rm - 94.0f * gm - 18.0f * bm) / 256.0f);
    }
  }
  return out;
}

// Compares plane by plane and reports the first difference, not millions of them.
void expect_same_picture(const I420Picture& got, const I420Picture& want) {
  ASSERT_EQ(got.width(), want.width());
  ASSERT_EQ(got.height(), want.height());
  const size_t luma = size_t{got.width()} * got.height();
  const struct {
    const char* name;
    const uint8_t* got;
    const uint8_t* want;
    size_t size;
  } planes[] = {{"Y", got.y(), want.y(), luma},
                {"U", got.u(), want.u(), luma / 4},
                {"V", got.v(), want.v(), luma / 4}};
  for (const auto& plane : planes) {
    auto [g, w] = std::mismatch(plane.got, plane.got + plane.size, plane.want);
    ASSERT_EQ(g, plane.got + plane.size) << plane.name << " differs at byte " << (g - plane.got)
                                         << ": " << int(*g) << " instead of " << int(*w);
  }
}

TEST(ScaledSize, FollowsTheWidthLimitAndKeepsSidesEven) {
  const struct {
    uint32_t w, h;
    PictureSize want;
  } cases[] = {
      {3840, 2160, {1920, 1080}},
      {2880, 1800, {1920, 1200}},
      {1366, 768, {1366, 768}},
      {1365, 767, {1364, 766}},
      {1080, 1920, {1080, 1920}},
      {2000, 4100, {1920, 3936}},
      {1000, 2500, {1000, 2500}},
      {1920, 1080, {1920, 1080}},
      {1921, 1081, {1920, 1080}},
      {5120, 1440, {1920, 540}},
      {2, 2, {2, 2}},
      {0, 1080, {}},
      {1920, 0, {}},
      {1, 1, {}},
      {3841, 1, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scaled_size(c.w, c.h), c.want) << c.w << " x " << c.h;
  }
}

// Every build of the conversion (baseline, and AVX2 where the processor has it) must give the
// same bytes.
class ConvertToI420 : public ::testing::TestWithParam<SimdLevel> {
 protected:
  void SetUp() override {
    if (GetParam() == SimdLevel::avx2 && best_simd_level() != SimdLevel::avx2) {
      GTEST_SKIP() << "no AVX2 on this processor";
    }
  }
  void convert(const Image& image, I420Picture& out) { convert_to_i420(image, out, GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Builds, ConvertToI420,
                         ::testing::Values(SimdLevel::baseline, SimdLevel::avx2),
                         [](const auto& info) {
                           return info.param == SimdLevel::avx2 ? "avx2" : "baseline";
                         });

TEST_P(ConvertToI420, KnownColours) {
  const struct {
    uint8_t r, g, b;
    uint8_t y, u, v;
  } cases[] = {
      {0, 0, 0, 16, 128, 128},  {255, 255, 255, 235, 128, 128}, {255, 0, 0, 81, 90, 239},
      {0, 255, 0, 144, 54, 34}, {0, 0, 255, 40, 239, 110},
  };
  for (PixelOrder order : {PixelOrder::bgrx, PixelOrder::rgba}) {
    for (const auto& c : cases) {
      TestImage image(2, 2, order);
      for (uint32_t i = 0; i < 4; ++i) image.set(i % 2, i / 2, c.r, c.g, c.b);
      I420Picture out;
      convert(image.view(), out);
      EXPECT_EQ(out.y()[0], c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
      EXPECT_EQ(out.y()[3], c.y);
      EXPECT_EQ(out.u()[0], c.u) << int(c.r) << "," << int(c.g) << "," << int(c.b);
      EXPECT_EQ(out.v()[0], c.v) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
  }
}

// Every one of the 2^24 colours, one picture per red value, so luma is proven for all inputs.
TEST_P(ConvertToI420, LumaMatchesFloatFormulaForEveryColour) {
  I420Picture out;
  for (int r = 0; r < 256; ++r) {
    TestImage image(256, 256, r % 2 ? PixelOrder::rgba : PixelOrder::bgrx);
    for (uint32_t g = 0; g < 256; ++g) {
      for (uint32_t b = 0; b < 256; ++b) image.set(b, g, uint8_t(r), uint8_t(g), uint8_t(b));
    }
    convert(image.view(), out);
    ASSERT_NO_FATAL_FAILURE(expect_same_picture(out, reference_i420(image, {256, 256})))
        << "red " << r;
  }
}

// Chroma depends only on the sums over a 2 × 2 block (0…1020 per channel). A dense grid of sums,
// the extremes included, each split unevenly over the block's four pixels.
TEST_P(ConvertToI420, ChromaMatchesFloatFormulaOverDenseSums) {
  std::vector<int> sums;
  for (int s = 0; s <= 1020; s += 11) sums.push_back(s);
  for (int s : {1, 2, 3, 509, 510, 511, 1017, 1018, 1019, 1020}) sums.push_back(s);
  const auto blocks_per_side = static_cast<uint32_t>(sums.size());
  auto split = [](int sum, int k) {
    // k-th of four values in 0…255 adding up to sum, deliberately unequal.
    const int first = std::min(sum, 255);
    const int second = std::min(sum - first, 255);
    const int third = std::min(sum - first - second, 255);
    const int parts[4] = {first, second, third, sum - first - second - third};
    return static_cast<uint8_t>(parts[(k + sum) % 4]);
  };
  I420Picture out;
  for (size_t ri = 0; ri < sums.size(); ++ri) {
    TestImage image(2 * blocks_per_side, 2 * blocks_per_side,
                    ri % 2 ? PixelOrder::rgba : PixelOrder::bgrx);
    for (uint32_t gi = 0; gi < blocks_per_side; ++gi) {
      for (uint32_t bi = 0; bi < blocks_per_side; ++bi) {
        for (int k = 0; k < 4; ++k) {
          image.set(2 * bi + k % 2, 2 * gi + k / 2, split(sums[ri], k), split(sums[gi], k + 1),
                    split(sums[bi], k + 2));
        }
      }
    }
    convert(image.view(), out);
    const PictureSize size{image.width, image.height};
    ASSERT_NO_FATAL_FAILURE(expect_same_picture(out, reference_i420(image, size)))
        << "red sum " << sums[ri];
  }
}

// Random pictures of every shape the capture can give: odd sides, padded rows, wider than the
// limit (scaled), portrait, both byte orders.
TEST_P(ConvertToI420, RandomPicturesMatchScaledFloatReference) {
  std::mt19937 rng(20240611);
  const struct {
    uint32_t w, h;
    size_t padding;
  } shapes[] = {{2, 2, 0},        {64, 48, 0},     {1366, 768, 64}, {1365, 767, 0},
                {1921, 1081, 12}, {3840, 2160, 0}, {2880, 1800, 0}, {3000, 17, 4},
                {17, 3001, 0},    {1080, 1920, 0}, {7, 5, 4}};
  for (const auto& shape : shapes) {
    for (PixelOrder order : {PixelOrder::bgrx, PixelOrder::rgba}) {
      TestImage image(shape.w, shape.h, order, shape.padding);
      for (uint8_t& byte : image.bytes) byte = static_cast<uint8_t>(rng());
      I420Picture out;
      convert(image.view(), out);
      const PictureSize size = scaled_size(shape.w, shape.h);
      ASSERT_NO_FATAL_FAILURE(expect_same_picture(out, reference_i420(image, size)))
          << shape.w << " x " << shape.h << (order == PixelOrder::bgrx ? " bgrx" : " rgba");
    }
  }
}

// The kept picture converted again only where the image changed must be the very bytes of a
// whole conversion: at odd edges, where nearest-neighbour scaling skips or repeats source pixels,
// at the picture's borders, with overlapping rectangles, and with rectangles that reach past the
// image (clipped).
TEST_P(ConvertToI420, ConvertingOnlyTheChangesGivesTheWholeConversion) {
  using platform::PixelRect;
  std::mt19937 rng(77);
  const struct {
    uint32_t w, h;
    std::vector<PixelRect> changed;
  } cases[] = {
      {64, 48, {{0, 0, 1, 1}}},
      {64, 48, {{63, 47, 1, 1}, {31, 0, 3, 48}}},
      {1366, 768, {{101, 203, 961, 561}, {0, 700, 1366, 68}}},
      {1365, 767, {{1363, 765, 2, 2}, {5, 7, 1, 1}}},
      {3840, 2160, {{1, 1, 1, 1}, {3000, 1001, 839, 1159}, {2999, 1000, 3, 3}}},
      {2880, 1800, {{1439, 899, 3, 3}}},
      {1921, 1081, {{1920, 1080, 1, 1}, {17, 0, 5, 1081}}},
      {1080, 1920, {{0, 1900, 5000, 5000}}},
      {640, 480, {}},
  };
  for (const auto& c : cases) {
    TestImage image(c.w, c.h, PixelOrder::bgrx, 8);
    for (uint8_t& byte : image.bytes) byte = static_cast<uint8_t>(rng());
    I420Picture kept;
    convert(image.view(), kept);
    for (const PixelRect& rect : c.changed) {
      for (uint32_t y = rect.y; y < std::min(c.h, rect.y + rect.height); ++y) {
        for (uint32_t x = rect.x; x < std::min(c.w, rect.x + rect.width); ++x) {
          image.set(x, y, static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                    static_cast<uint8_t>(rng()));
        }
      }
    }
    convert_changed_to_i420(image.view(), c.changed, kept, GetParam());
    I420Picture whole;
    convert(image.view(), whole);
    ASSERT_NO_FATAL_FAILURE(expect_same_picture(kept, whole)) << c.w << " x " << c.h;
  }
}

TEST_P(ConvertToI420, TooSmallPictureGivesEmptyResult) {
  TestImage image(1, 1, PixelOrder::bgrx);
  I420Picture out;
  out.resize(4, 4);
  convert(image.view(), out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace qa

namespace qa {
namespace {

// What the capture thread calls: the best build for this processor, same bytes as the others.
TEST(ConvertToI420Default, UsesABuildThatMatchesTheReference) {
  TestImage image(1366, 768, PixelOrder::bgrx, 8);
  std::mt19937 rng(3);
  for (uint8_t& byte : image.bytes) byte = static_cast<uint8_t>(rng());
  I420Picture out;
  convert_to_i420(image.view(), out);
  expect_same_picture(out, reference_i420(image, {1366, 768}));
}

}  // namespace
}  // namespace qa
