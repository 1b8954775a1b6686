#pragma once

#include <functional>
#include <memory>

#include "core/error.h"
#include "ui/ui_shared.h"
#include "ui/window/agent_body.h"

namespace qa::platform {
class Platform;
}

namespace qa::ui {

inline constexpr const char* kWindowTitle = "Quorvellan Assist";
inline constexpr int kWindowWidth = 380;
inline constexpr int kWindowHeight = 370;

struct WindowSetup {
  // Runs on the agent thread, started once the window exists.
  AgentBody agent_body;
  // Opens the operating-system layer for the permission checks, once the window exists.
  std::function<Result<std::shared_ptr<platform::Platform>>()> open_platform;
};

// Opens the window and runs its event loop on the calling thread until the user closes it.
// Fails with the toolkit's message when the window or its renderer cannot be created; the agent
// thread is then never started.
Status run_ui(std::shared_ptr<UiShared> shared, std::shared_ptr<UiShared> agent_shared,
              WindowSetup setup);

}  // namespace qa::ui
