#pragma once

#include <atomic>

#include "platform/x11/xlib.h"

namespace qa::platform::x11 {

// Marks `lost` when the connection to the X server breaks, instead of Xlib's default, which
// prints its own line and calls exit() from whichever thread noticed: with several threads on
// several connections, several exit() calls ran at once and the process crashed. Xlib then
// returns from the failed call, and every later call on that connection fails at once.
// `lost` must outlive the connection.
void watch_connection_loss(::Display* display, std::atomic<bool>& lost);

}  // namespace qa::platform::x11
