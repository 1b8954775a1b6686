#pragma once

// Paints the test pattern of video_check (phase 0) on an X server's root window, as its
// background: it stays on the screen after this client has gone and wherever no window covers it,
// so a capture of the screen can be compared with pattern_colour.

#include <string>

#include "core/error.h"

namespace qa::test_support {

Status paint_root_pattern(const std::string& display_name);

}  // namespace qa::test_support
