#include "ui/window/glfw_gui_context.h"

#include <GLFW/glfw3.h>

namespace qa::ui {

void GlfwGuiContext::request_redraw() {
  post(0);
}
void GlfwGuiContext::unminimize() {
  post(kUnminimize);
}
void GlfwGuiContext::focus() {
  post(kFocus);
}
void GlfwGuiContext::request_attention() {
  post(kAttention);
}

void GlfwGuiContext::post(unsigned command) {
  // glfwPostEmptyEvent may be called from any thread, but not once glfwTerminate has begun: the
  // lock keeps detach() from overtaking a post in flight.
  std::lock_guard lock(mutex_);
  if (!attached_) return;
  pending_ |= command;
  glfwPostEmptyEvent();
}

void GlfwGuiContext::run_window_commands(GLFWwindow* window) {
  unsigned commands = 0;
  {
    std::lock_guard lock(mutex_);
    commands = pending_;
    pending_ = 0;
  }
  // In the order the agent sends them: un-minimise, focus, attention. Without a window manager
  // these have no visible effect and do no harm.
  if ((commands & kUnminimize) && glfwGetWindowAttrib(window, GLFW_ICONIFIED)) {
    glfwRestoreWindow(window);
  }
  if (commands & kFocus) glfwFocusWindow(window);
  if (commands & kAttention) glfwRequestWindowAttention(window);
}

void GlfwGuiContext::detach() {
  std::lock_guard lock(mutex_);
  attached_ = false;
  pending_ = 0;
}

}  // namespace qa::ui
