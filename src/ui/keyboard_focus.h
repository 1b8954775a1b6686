#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/page.h"

namespace qa::ui {

// Keyboard use as in a desktop dialog: Tab and Shift+Tab (and the arrows) move the focus between
// the buttons of the page, Enter and Space press the focused one. Nothing has the focus until
// the user moves it, so a stray Enter or Space never answers a request by itself.
//
// ImGui 1.86 sees a key only if it is still down when a frame starts, so a key pressed and released
// between two frames would be lost; keys are queued here as they arrive instead, and applied at the
// next frame to the buttons of the frame the user was looking at. Main thread only.
class KeyboardFocus {
 public:
  enum class Key { next, previous, press };

  void key(Key key) { queued_.push_back(key); }

  // Applies the queued keys, up to and including the first press (a press may change the page:
  // the keys after it wait for the next frame). Keys queued while another page was shown are
  // dropped, and the focus cleared.
  void begin_frame(Page page);
  // Whether keys still wait for a frame.
  bool keys_waiting() const { return !queued_.empty(); }

  struct ButtonState {
    bool focused = false;
    bool pressed = false;  // by the keyboard, in this frame
  };
  // One button of the frame, in focus order; `id` is unique in the page.
  ButtonState button(std::string_view id);

  // The buttons drawn in this frame become the stops of the next keys; a focused button that is
  // gone loses the focus.
  void end_frame();

 private:
  void move(int step);

  std::vector<Key> queued_;
  std::optional<Page> page_;
  std::vector<std::string> stops_;    // buttons of the last frame, in order
  std::vector<std::string> drawing_;  // buttons of the frame being drawn
  std::optional<std::string> focused_;
  std::optional<std::string> pressed_;
};

}  // namespace qa::ui
