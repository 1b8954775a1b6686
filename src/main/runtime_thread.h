#pragma once

#include <memory>

#include "main/agent_loop.h"
#include "ui/ui_shared.h"

namespace qa {

// Body of the agent thread, started detached by the window once its GUI context is stored in the
// shared state. Runs the agent loop, with run_session for each consented offer, for the life of the
// process; holds its reference to the shared state all that time.
void runtime_thread_main(std::shared_ptr<UiShared> shared, RunSession run_session);

}  // namespace qa
