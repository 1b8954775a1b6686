#pragma once

#include <memory>

#include "core/error.h"
#include "platform/platform.h"
#include "platform/x11/x_connection.h"

namespace qa::platform::x11 {

// A capturer on a connection of its own to the named display: XShmGetImage into one shared-memory
// image reused while the size stays the same, or XGetImage where shared memory cannot be used
// (no MIT-SHM, or a server on another machine).
// With `loss`, capturing fails once any connection sharing it is lost.
Result<std::unique_ptr<ScreenCapturer>> open_shm_capturer(const std::string& display_name,
                                                          SharedLoss loss = {});

// True when a 1 × 1 picture of the root window can be read on this connection.
bool can_capture(XConnection& connection);

}  // namespace qa::platform::x11
