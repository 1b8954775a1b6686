#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "platform/platform.h"

namespace qa::platform::x11 {

// An injector on a connection of its own to the named display, posting XTest events. Fails when
// the display cannot be opened or has no XTest extension.
Result<std::unique_ptr<InputInjector>> open_xtest_injector(const std::string& display_name);

}  // namespace qa::platform::x11
