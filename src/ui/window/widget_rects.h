#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qa::ui {

// Test hook: when QUORVELLAN_UI_RECTS names a file, the window replaces that file after every
// frame with one line per widget drawn, "label x0 y0 x1 y1", in screen pixels, so that tests can
// find and click widgets from outside the process. Disabled (every call a no-op) otherwise.
class WidgetRects {
 public:
  struct Rect {
    std::string label;
    float x0, y0, x1, y1;  // in the window's client coordinates
  };

  static WidgetRects from_environment();
  explicit WidgetRects(std::optional<std::string> path) : path_(std::move(path)) {}

  bool enabled() const { return path_.has_value(); }
  void begin_frame() { rects_.clear(); }
  void add(std::string_view label, float x0, float y0, float x1, float y1);

  // The lines of this frame, offset by the window's position on the screen.
  std::string render(int window_x, int window_y) const;
  // Writes the lines next to the file and renames them over it, so that a reader never sees half
  // a frame. Reports a failure once on standard error.
  void write(int window_x, int window_y);

 private:
  std::optional<std::string> path_;
  std::vector<Rect> rects_;
  bool failure_reported_ = false;
};

}  // namespace qa::ui
