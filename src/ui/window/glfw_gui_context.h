#pragma once

#include <mutex>

#include "ui/ui_shared.h"

struct GLFWwindow;

namespace qa::ui {

// The window's side of GuiContext: other threads wake the event loop and leave window commands
// that the main thread carries out at its next frame. Once the window is gone (detach), every call
// is a no-op, so an agent thread that outlives the window does no harm.
class GlfwGuiContext final : public GuiContext {
 public:
  void request_redraw() override;
  void unminimize() override;
  void focus() override;
  void request_attention() override;

  // Main thread, at the start of each frame.
  void run_window_commands(GLFWwindow* window);
  // Main thread, before the window and GLFW go away.
  void detach();

 private:
  enum Command : unsigned { kUnminimize = 1, kFocus = 2, kAttention = 4 };
  void post(unsigned command);

  std::mutex mutex_;
  bool attached_ = true;
  unsigned pending_ = 0;
};

}  // namespace qa::ui
