#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace qa::test {

// Paints the test pattern (phase 0) over the root window of the X display, as a desktop showing
// it would look. Kept apart from the tests: Xlib's macros clash with GoogleTest's names.
Status paint_pattern(const std::string& display_name, uint32_t width, uint32_t height);

// Fills a rectangle of the root window with one colour (0xRRGGBB), as an application drawing there.
Status paint_box(const std::string& display_name, int x, int y, uint32_t width, uint32_t height,
                 uint32_t rgb);

}  // namespace qa::test
