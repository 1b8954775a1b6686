#pragma once

#include <functional>

#include "core/error.h"

namespace qa {

// Starts `body` on a detached, unnamed thread with the default stack size; nobody joins it. A
// thread that cannot be started is returned as "failed to spawn thread: {}": what that costs is
// the caller's to decide (a channel is refused, a helper's work is left undone).
Status spawn_detached(std::move_only_function<void()> body);

}  // namespace qa
