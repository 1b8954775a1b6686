/*
 * Turns queued Tab, Shift+Tab and Enter keys into focus moves and presses on the buttons drawn in
 * the previous frame. begin_frame applies the queue, button records each button and reports its
 * state, and end_frame makes the recorded buttons the next stops.
 */
#include "ui/keyboard_focus.h"

#include <algorithm>

namespace qa::ui {

void KeyboardFocus::begin_frame(Page page) {
  pressed_.reset();
  // page_ starts empty, so the first frame always takes this branch and drops any keys queued
  // before it.
  if (page_ != page) {
    page_ = page;
    queued_.clear();
    stops_.clear();
    focused_.reset();
    return;
  }
  size_t used = 0;
  while (used < queued_.size() && !pressed_) {
    switch (queued_[used++]) {
      case Key::next:
        move(1);
        break;
      case Key::previous:
        move(-1);
        break;
      case Key::press:
        pressed_ = focused_;
        // Nothing focused: the press does nothing, and the keys after it apply now.
        break;
    }
  }
  // Only the applied keys are removed; those after a press stay queued for the next frame.
  queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(used));
}

void KeyboardFocus::move(int step) {
  if (stops_.empty()) return;
  const int count = static_cast<int>(stops_.size());
  auto at = focused_ ? std::find(stops_.begin(), stops_.end(), *focused_) : stops_.end();
  int index = 0;
  if (at == stops_.end()) {
    index = step > 0 ? 0 : count - 1;
  } else {
    // The focus wraps both ways: with 3 stops and the focus on the first, step -1 gives (0 - 1 +
    // 3) % 3 = 2, the last.
    index = (static_cast<int>(at - stops_.begin()) + step + count) % count;
  }
  focused_ = stops_[static_cast<size_t>(index)];
}

KeyboardFocus::ButtonState KeyboardFocus::button(std::string_view id) {
  drawing_.emplace_back(id);
  return ButtonState{.focused = focused_ && *focused_ == id,
                     .pressed = pressed_ && *pressed_ == id};
}

void KeyboardFocus::end_frame() {
  stops_ = std::move(drawing_);
  // The moved-from vector is cleared so that the next frame starts recording from empty.
  drawing_.clear();
  if (focused_ && std::find(stops_.begin(), stops_.end(), *focused_) == stops_.end()) {
    focused_.reset();
  }
  pressed_.reset();
}

}  // namespace qa::ui
