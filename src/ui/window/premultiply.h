#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qa::ui {

// Straight alpha to premultiplied alpha, 4 bytes a pixel (R, G, B, A), rounding to nearest.
std::vector<uint8_t> premultiply_rgba(std::span<const uint8_t> straight);

}  // namespace qa::ui
