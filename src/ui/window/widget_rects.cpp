/*
 * Collects one frame's labelled widget rectangles only when a path is set, and writes them as
 * lines offset to screen pixels through a temporary file renamed over the target; begin_frame
 * clears the list between frames.
 */
#include "ui/window/widget_rects.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "core/env.h"
#include "core/error.h"

namespace qa::ui {

WidgetRects WidgetRects::from_environment() {
  auto path = env_raw("QUORVELLAN_UI_RECTS");
  // An empty value disables the hook like an unset one.
  if (path && path->empty()) path.reset();
  return WidgetRects(std::move(path));
}

void WidgetRects::add(std::string_view label, float x0, float y0, float x1, float y1) {
  if (!enabled()) return;
  std::string line_label(label);
  // One widget per line: a multi-line label is written on one line.
  for (char& c : line_label) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  rects_.push_back({std::move(line_label), x0, y0, x1, y1});
}

std::string WidgetRects::render(int window_x, int window_y) const {
  std::string out;
  for (const auto& r : rects_) {
    // Corners round to the nearest pixel, halves away from zero: x0 12.5 at window x 100 gives
    // 113.
    fmt::format_to(std::back_inserter(out), "{} {} {} {} {}\n", r.label,
                   window_x + static_cast<long>(std::lround(r.x0)),
                   window_y + static_cast<long>(std::lround(r.y0)),
                   window_x + static_cast<long>(std::lround(r.x1)),
                   window_y + static_cast<long>(std::lround(r.y1)));
  }
  return out;
}

void WidgetRects::write(int window_x, int window_y) {
  if (!enabled()) return;
  std::string text = render(window_x, window_y);
  std::string temporary = *path_ + ".tmp";
  Status written = [&]() -> Status {
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) return std::unexpected(last_os_error());
    // errno is cleared first so a short write that sets none is reported as EIO.
    errno = 0;
    bool wrote = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    int write_errno = errno;
    // The file is closed whatever the write gave, and a write error is reported before a close
    // error.
    bool closed = std::fclose(file) == 0;
    int close_errno = errno;
    if (!wrote) return std::unexpected(os_error(write_errno ? write_errno : EIO));
    if (!closed) return std::unexpected(os_error(close_errno));
    if (std::rename(temporary.c_str(), path_->c_str()) != 0) {
      return std::unexpected(last_os_error());
    }
    return {};
  }();
  // Only the first failure is printed; later ones stay silent.
  if (!written && !failure_reported_) {
    failure_reported_ = true;
    fmt::print(stderr, "Rectangles de l'interface non écrits : {}\n", written.error().message());
  }
}

}  // namespace qa::ui
