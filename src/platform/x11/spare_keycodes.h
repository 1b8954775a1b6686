#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace qa::platform::x11 {

// Keycodes without keysyms, lent to characters that the keymap cannot type. A keycode keeps its
// character until it is needed for another one: a client translates a key event with the mapping
// it reads when it handles the event, so binding the keycode back at once would lose characters.
class SpareKeycodes {
 public:
  using Clock = std::chrono::steady_clock;
  // Xlib's KeyCode and KeySym, spelled out to keep X's macros out of this header.
  using KeyCode = uint8_t;
  using KeySym = unsigned long;
  static constexpr KeySym kNoSymbol = 0;

  explicit SpareKeycodes(std::vector<KeyCode> keycodes);

  struct Choice {
    KeyCode keycode;
    bool needs_binding;          // false when the keycode already gives the keysym
    Clock::time_point last_use;  // when its previous character was last typed
  };
  // A keycode already bound to the keysym, else the least recently used keycode not held down.
  std::optional<Choice> choose(KeySym keysym) const;
  // Records that keycode now gives keysym and was used at `now`.
  void use(KeyCode keycode, KeySym keysym, Clock::time_point now);
  // A held keycode is never lent to another character.
  void hold(KeyCode keycode);
  void release(KeyCode keycode);
  bool owns(KeyCode keycode) const;

  // The keycodes bound so far (to give back their empty mapping) and the time of the last use.
  std::vector<KeyCode> bound() const;
  std::optional<Clock::time_point> last_use() const;

 private:
  struct Slot {
    KeyCode keycode;
    KeySym keysym = kNoSymbol;
    Clock::time_point last_use{};
    int held = 0;
  };
  const Slot* find(KeyCode keycode) const;
  Slot* find(KeyCode keycode);

  std::vector<Slot> slots_;
};

}  // namespace qa::platform::x11
