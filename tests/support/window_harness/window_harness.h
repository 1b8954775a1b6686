#pragma once

// Runs the real window in-process on a private Xvfb and drives it from outside like a user would:
// finds widgets through the QUORVELLAN_UI_RECTS hook, clicks and hovers with xdotool, reads the
// clipboard with xclip, takes screenshots of the window and closes it as a window manager would
// (WM_DELETE_WINDOW).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/platform.h"
#include "support/xvfb/xvfb.h"
#include "ui/ui_shared.h"
#include "ui/window/window.h"

namespace qa::test_support {

using namespace std::chrono_literals;

struct WidgetRect {
  std::string label;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // screen pixels
  int centre_x() const { return (x0 + x1) / 2; }
  int centre_y() const { return (y0 + y1) / 2; }
};

// Parses the hook's file: "label x0 y0 x1 y1" per line (the label may hold spaces).
std::vector<WidgetRect> parse_widget_rects(std::string_view text);

struct Pixel {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Pixel&, const Pixel&) = default;
};

// The window's client area as it is on the screen.
struct Screenshot {
  int origin_x = 0;  // screen position of the top-left pixel
  int origin_y = 0;
  int width = 0;
  int height = 0;
  std::vector<Pixel> pixels;

  // By screen coordinates, as WidgetRect gives them.
  Pixel at(int screen_x, int screen_y) const;
  // Pixels of the rectangle (screen coordinates) for which `match` holds.
  size_t count(const WidgetRect& area, const std::function<bool(Pixel)>& match) const;
  Status save_png(const std::string& path) const;
};

class WindowSession;

class WindowHarness {
 public:
  // Starts a private Xvfb and points DISPLAY, QUORVELLAN_UI_RECTS and LIBGL_ALWAYS_SOFTWARE at it
  // and at a file of its own. Call before any other thread exists (it sets the environment).
  static Result<std::unique_ptr<WindowHarness>> start();

  const Xvfb& xvfb() const { return *xvfb_; }
  const std::string& rects_path() const { return rects_path_; }

  // Runs the window on the calling thread and `script` on a second thread; closes the window
  // once the script returns. `agent` is the agent thread's body (default: returns at once).
  // Returns run_ui's result.
  Status run(std::shared_ptr<UiShared> shared, std::shared_ptr<platform::Platform> platform,
             const std::function<void(WindowSession&)>& script, ui::AgentBody agent = {});

 private:
  WindowHarness(std::unique_ptr<Xvfb> xvfb, std::string rects_path)
      : xvfb_(std::move(xvfb)), rects_path_(std::move(rects_path)) {}

  std::unique_ptr<Xvfb> xvfb_;
  std::string rects_path_;
};

// What a script sees of the running window. Every wait gives up early once the window is gone.
class WindowSession {
 public:
  WindowSession(const WindowHarness& harness, const std::atomic<bool>& window_gone)
      : harness_(harness), window_gone_(window_gone) {}

  // The widgets of the last frame drawn.
  std::vector<WidgetRect> widgets() const;
  // Waits until the last frame shows the widget.
  Result<WidgetRect> wait_for(std::string_view label,
                              std::chrono::milliseconds timeout = 10s) const;
  // Waits until the last frame no longer shows the widget.
  Status wait_until_gone(std::string_view label, std::chrono::milliseconds timeout = 10s) const;
  // Identifies the last frame written (the hook replaces its file on every frame).
  uint64_t frame_marker() const;

  Status move_to(int x, int y) const;
  // Moves the pointer off the window (nothing hovered) and waits until the window stops drawing.
  Status park_pointer() const;
  Status click(const WidgetRect& widget) const;
  // Types keys on the window's keyboard focus, each pressed and released: xdotool key names
  // ("Tab", "shift+Tab", "Return", "space").
  Status keys(const std::vector<std::string>& keys) const;
  Result<std::string> clipboard() const;
  Result<Screenshot> screenshot() const;
  // As a window manager's close button: WM_DELETE_WINDOW to the window.
  Status close() const;

 private:
  Result<unsigned long> window_id() const;

  const WindowHarness& harness_;
  const std::atomic<bool>& window_gone_;
};

}  // namespace qa::test_support
