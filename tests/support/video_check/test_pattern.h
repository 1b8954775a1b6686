#pragma once

// A picture with the features screen video must keep: flat areas, hard edges, thin lines and
// gradients. `phase` moves its content, so consecutive pictures differ.

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace qa::test {

struct PatternImage {
  uint32_t width = 0;
  uint32_t height = 0;
  platform::PixelOrder order = platform::PixelOrder::bgrx;
  std::vector<uint8_t> bytes;  // stride width * 4

  platform::Image view() const {
    return {width, height, size_t{width} * 4, order, bytes.data(), std::nullopt};
  }
};

// The colour of the pattern at (x, y): red, green, blue.
struct PatternColour {
  uint8_t r, g, b;
};
PatternColour pattern_colour(uint32_t x, uint32_t y, uint32_t phase);

PatternImage make_pattern(uint32_t width, uint32_t height, uint32_t phase,
                          platform::PixelOrder order = platform::PixelOrder::bgrx);

}  // namespace qa::test
