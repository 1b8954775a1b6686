#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/error.h"
#include "support/video_check/h264_decoder.h"

namespace qa::console {

// A decoded picture in I420, with its RGB view for the checks of a test.
struct DecodedPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y;  // width × height
  std::vector<uint8_t> u;  // (width / 2) × (height / 2)
  std::vector<uint8_t> v;

  // R, G, B of one pixel, BT.601 limited range.
  std::array<uint8_t, 3> rgb_at(int x, int row) const;
  // The whole picture as R,G,B bytes.
  std::vector<uint8_t> to_rgb() const;
};

// OpenH264's decoder, one access unit (Annex-B) at a time.
class H264Decoder {
 public:
  static Result<H264Decoder> create();

  // The picture this access unit completes, if any; an error for a stream OpenH264 refuses.
  Result<std::optional<DecodedPicture>> decode(std::span<const uint8_t> access_unit);

 private:
  explicit H264Decoder(test::H264Decoder decoder) : decoder_(std::move(decoder)) {}
  test::H264Decoder decoder_;
};

}  // namespace qa::console
