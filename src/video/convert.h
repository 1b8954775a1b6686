#pragma once

#include <cstdint>
#include <span>

#include "platform/platform.h"
#include "video/i420_picture.h"

namespace qa {

// Pictures wider than this are scaled down before encoding.
inline constexpr uint32_t kWidestPicture = 1920;

struct PictureSize {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// The size a captured picture is encoded at: at most kWidestPicture wide, both sides even, the
// height following the width's reduction. Empty when the capture is too small to give an even
// picture (or is itself empty).
PictureSize scaled_size(uint32_t width, uint32_t height);

// Scales the captured image to scaled_size() by nearest neighbour and converts it to I420
// (BT.601, limited range, chroma averaged over 2 × 2 blocks), in one pass over the image.
// `out` is resized to the scaled size; an empty size leaves it empty.
void convert_to_i420(const platform::Image& image, I420Picture& out);

// Converts again only the parts of `out` whose source pixels lie in the `changed` rectangles (in
// image pixels), each widened to whole 2 × 2 blocks; the rest of `out` keeps what the previous
// conversion put there. The result equals convert_to_i420 of the whole image provided that `out`
// came from an image of the same size whose pixels differ from this one only inside `changed`.
void convert_changed_to_i420(const platform::Image& image,
                             std::span<const platform::PixelRect> changed, I420Picture& out);

// The instruction sets the conversion is built for. convert_to_i420 uses the best one this
// processor has; the form with a level exists so that every build can be tested.
enum class SimdLevel { baseline, avx2 };
SimdLevel best_simd_level();
void convert_to_i420(const platform::Image& image, I420Picture& out, SimdLevel level);
void convert_changed_to_i420(const platform::Image& image,
                             std::span<const platform::PixelRect> changed, I420Picture& out,
                             SimdLevel level);

}  // namespace qa
