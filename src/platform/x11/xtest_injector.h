#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "platform/platform.h"
#include "platform/x11/x_connection.h"

namespace qa::platform::x11 {

// An injector on a connection of its own to the named display, posting XTest events. Fails when
// the display cannot be opened or has no XTest extension.
// With `loss`, it shares the loss of its connection with others.
Result<std::unique_ptr<InputInjector>> open_xtest_injector(const std::string& display_name,
                                                           SharedLoss loss = {});

}  // namespace qa::platform::x11
