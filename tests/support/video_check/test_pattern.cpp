/*
 * Computes a moving test picture pixel by pixel and packs it into a buffer of four bytes per
 * pixel, in the requested channel order.
 */
#include "support/video_check/test_pattern.h"

namespace qa::test {

PatternColour pattern_colour(uint32_t x, uint32_t y, uint32_t phase) {
  // Diagonal bands of 64-pixel cells cycle through eight colours. Each step of phase shifts them
  // by 7 pixels, so x=0 with phase=10 lands in cell 1 when y<64.
  const uint32_t cell = ((x + 7 * phase) / 64 + y / 64) % 8;
  static constexpr PatternColour kBars[8] = {{235, 235, 235}, {230, 220, 40}, {40, 210, 220},
                                             {40, 200, 60},   {200, 40, 200}, {210, 40, 40},
                                             {40, 40, 210},   {20, 20, 20}};
  PatternColour c = kBars[cell];
  // A horizontal gradient band, and thin dark lines every 32 pixels.
  if ((y / 32) % 4 == 3) {
    // Inside rows 96 to 127 of every 128, x=1024 gives level 127 and the colour {127, 128, 63}.
    const auto level = static_cast<uint8_t>((x * 255) / 2048);
    c = {level, static_cast<uint8_t>(255 - level), static_cast<uint8_t>(level / 2)};
  }
  if ((x + phase) % 32 == 0 || y % 32 == 0) c = {10, 10, 10};
  return c;
}

PatternImage make_pattern(uint32_t width, uint32_t height, uint32_t phase,
                          platform::PixelOrder order) {
  PatternImage image{width, height, order, std::vector<uint8_t>(size_t{width} * height * 4)};
  uint8_t* p = image.bytes.data();
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x, p += 4) {
      const PatternColour c = pattern_colour(x, y, phase);
      // The unused fourth byte is 0 for bgrx and 255 for the other order.
      if (order == platform::PixelOrder::bgrx) {
        p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 0;
      } else {
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
      }
    }
  }
  return image;
}

}  // namespace qa::test
