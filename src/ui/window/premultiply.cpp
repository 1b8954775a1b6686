/*
 * Copies straight-alpha RGBA bytes, scaling each colour channel by its pixel's alpha.
 */
#include "ui/window/premultiply.h"

namespace qa::ui {

std::vector<uint8_t> premultiply_rgba(std::span<const uint8_t> straight) {
  std::vector<uint8_t> out(straight.begin(), straight.end());
  for (size_t i = 0; i + 3 < out.size(); i += 4) {
    unsigned alpha = out[i + 3];
    for (size_t c = 0; c < 3; ++c) {
      // Rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100.
      out[i + c] = static_cast<uint8_t>((out[i + c] * alpha + 127) / 255);
    }
  }
  return out;
}

}  // namespace qa::ui
