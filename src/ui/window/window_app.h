#pragma once

#include <functional>
#include <memory>

#include "ui/ui_shared.h"
#include "ui/window/agent_body.h"
#include "ui/window/logo.h"
#include "ui/window/widgets.h"

namespace qa::ui {

// The application object the frame loop drives: the logo texture and the window's reference to
// the shared state.
class WindowApp {
 public:
  // Runs once the window exists, in this order: stores the GUI context in the shared state, starts
  // the agent thread (detached) with the agent's reference, uploads the logo. The agent therefore
  // never runs before the window can be asked to redraw.
  static WindowApp create(std::shared_ptr<GuiContext> context, std::shared_ptr<UiShared> shared,
                          std::shared_ptr<UiShared> agent_shared, AgentBody agent_body);

  // One frame: copies the code and the status, then lays out the footer and the central panel.
  void update(DrawContext& ctx);

 private:
  WindowApp(LogoTexture logo, std::shared_ptr<UiShared> shared)
      : logo_(std::move(logo)), shared_(std::move(shared)) {}

  LogoTexture logo_;
  std::shared_ptr<UiShared> shared_;
};

}  // namespace qa::ui
