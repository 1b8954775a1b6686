#include "platform/x11/connection_loss.h"

#include <fmt/format.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"

// The private header gives the display's loss handler, by which connections of our own are told
// from the window toolkit's. It needs Xlib's Status macro back for a moment and defines min and
// max as macros.
#define Status int
#include <X11/Xlibint.h>
#undef Status
#undef min
#undef max

namespace qa::platform {
namespace x11 {
namespace {

// Xlib's connection-loss handler is one for the whole process, so this is the little state that
// goes with it: what the program does when the window's connection is lost. Set once, before the
// window opens; read by whichever thread meets the loss.
std::atomic<WindowSystemLost> window_lost{nullptr};

void mark_lost(::Display* /*display*/, void* lost) {
  static_cast<std::atomic<bool>*>(lost)->store(true);
}

// Called by Xlib for every connection that breaks, before the connection's own handler, with the
// connection unlocked.
int on_io_error(::Display* display) {
  // One of ours: its own handler marks it, and the call that met the loss fails.
  if (display->exit_handler == mark_lost) return 0;
  // The window's: the program ends. Only the first thread to get here ends it; any other one
  // waits for the end instead of running a second exit at the same time.
  static std::atomic_flag ending = ATOMIC_FLAG_INIT;
  if (!ending.test_and_set()) {
    std::string description =
        fmt::format("X11: connection to the X server \"{}\" lost", DisplayString(display));
    WindowSystemLost handler = window_lost.load();
    if (handler != nullptr) handler(description.c_str());
    _exit(1);
  }
  for (;;) pause();
}

}  // namespace

void watch_connection_loss(::Display* display, std::atomic<bool>& lost) {
  XSetIOErrorExitHandler(display, mark_lost, &lost);
  // Xlib's default for the whole process would print and exit before the handler above is
  // reached.
  XSetIOErrorHandler(on_io_error);
}

}  // namespace x11

void on_window_system_lost(WindowSystemLost handler) {
  x11::window_lost.store(handler);
  XSetIOErrorHandler(x11::on_io_error);
}

}  // namespace qa::platform
