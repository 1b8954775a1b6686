/*
 * Copies each picture the shared test decoder completes into owned I420 planes, and converts those
 * planes to RGB for a test's checks and for the console's PPM files; to_rgb calls rgb_at once per
 * pixel, row by row.
 */
#include "support/console/h264_decoder.h"

#include <algorithm>
#include <array>
#include <utility>

namespace qa::console {
namespace {

uint8_t clamp_byte(int value) {
  return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

}  // namespace

std::array<uint8_t, 3> DecodedPicture::rgb_at(int x, int row) const {
  // Luma drops 16 and chroma 128: Y=235 with Cb=Cr=128 gives (298×219+128)>>8 = 255 in each
  // channel, and Y=16 gives 0.
  int luma = y[static_cast<size_t>(row) * width + x] - 16;
  // One chroma sample covers a 2×2 block: pixel (5, 3) of a 16-wide picture reads index 1×8+2 =
  // 10.
  size_t chroma_index = static_cast<size_t>(row / 2) * (width / 2) + x / 2;
  int cb = u[chroma_index] - 128;
  int cr = v[chroma_index] - 128;
  return {clamp_byte((298 * luma + 409 * cr + 128) >> 8),
          clamp_byte((298 * luma - 100 * cb - 208 * cr + 128) >> 8),
          clamp_byte((298 * luma + 516 * cb + 128) >> 8)};
}

std::vector<uint8_t> DecodedPicture::to_rgb() const {
  std::vector<uint8_t> rgb;
  rgb.reserve(static_cast<size_t>(width) * height * 3);
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      auto pixel = rgb_at(x, row);
      rgb.insert(rgb.end(), pixel.begin(), pixel.end());
    }
  }
  return rgb;
}

Result<H264Decoder> H264Decoder::create() {
  auto decoder = test::H264Decoder::create();
  if (!decoder) return std::unexpected(decoder.error());
  return H264Decoder(std::move(*decoder));
}

Result<std::optional<DecodedPicture>> H264Decoder::decode(std::span<const uint8_t> access_unit) {
  auto decoded = decoder_.decode(access_unit);
  if (!decoded) return std::unexpected(decoded.error());
  if (!*decoded) return std::nullopt;
  const I420Picture& source = **decoded;
  const int width = static_cast<int>(source.width());
  const int height = static_cast<int>(source.height());
  const size_t luma = size_t{source.width()} * source.height();
  DecodedPicture picture;
  picture.width = width;
  picture.height = height;
  picture.y.assign(source.y(), source.y() + luma);
  // Each chroma plane takes a quarter of the luma count.
  picture.u.assign(source.u(), source.u() + luma / 4);
  picture.v.assign(source.v(), source.v() + luma / 4);
  return picture;
}

}  // namespace qa::console
