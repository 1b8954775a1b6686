#pragma once

#include <optional>
#include <vector>

#include "core/error.h"
#include "platform/x11/xlib.h"

namespace qa::platform::x11 {

// A snapshot of the core keyboard mapping: which keycode gives a keysym in the first group,
// without (level 0) or with Shift (level 1), and which keycodes have no keysym at all.
class KeyboardMap {
 public:
  static Result<KeyboardMap> read(::Display* display);

  struct Location {
    KeyCode keycode;
    int level;
  };
  // Prefers a keycode that gives the keysym without Shift.
  std::optional<Location> find(KeySym keysym) const;
  std::vector<KeyCode> unbound_keycodes() const;
  // After binding a keycode ourselves, without reading the whole mapping again.
  void bind(KeyCode keycode, KeySym keysym);

 private:
  int min_keycode_ = 0;
  int per_keycode_ = 0;
  std::vector<KeySym> syms_;
};

// The keycodes of the eight modifiers, and which of them are Shift.
struct ModifierKeys {
  std::vector<KeyCode> all;
  std::vector<KeyCode> shift;
  static ModifierKeys read(::Display* display);
  bool contains(KeyCode keycode) const;
};

}  // namespace qa::platform::x11
