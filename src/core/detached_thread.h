#pragma once

#include <functional>

#include "core/error.h"

namespace qa {

// Starts `body` on a detached, unnamed thread with the default stack size; nobody joins it. A
// thread that cannot be started is returned as "failed to spawn thread: {}": what that costs is
// the caller's to decide (a channel is refused, a helper's work is left undone).
Status spawn_detached(std::move_only_function<void()> body);

// For the threads that the program cannot run without (the agent, a session's capture, input and
// channel acceptor): one that cannot be started is fatal.
void spawn_detached_or_abort(std::move_only_function<void()> body);

}  // namespace qa
