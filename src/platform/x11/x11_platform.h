#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "platform/platform.h"

namespace qa::platform::x11 {

// The platform on the named X display (empty: $DISPLAY). Displays are RandR monitors, capture
// uses MIT-SHM and input XTest, each on a connection of its own.
Result<std::shared_ptr<Platform>> open_x11_platform(const std::string& display_name);

}  // namespace qa::platform::x11
