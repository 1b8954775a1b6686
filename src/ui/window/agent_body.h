#pragma once

#include <functional>
#include <memory>

#include "ui/ui_shared.h"

namespace qa::ui {

// The body of the agent thread, given the agent's reference to the shared state.
using AgentBody = std::function<void(std::shared_ptr<UiShared>)>;

}  // namespace qa::ui
