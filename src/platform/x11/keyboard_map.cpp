#include "platform/x11/keyboard_map.h"

#include <algorithm>
#include <memory>

#include "platform/x11/xlib.h"

namespace qa::platform::x11 {

Result<KeyboardMap> KeyboardMap::read(::Display* display) {
  KeyboardMap map;
  int max_keycode = 0;
  XDisplayKeycodes(display, &map.min_keycode_, &max_keycode);
  int count = max_keycode - map.min_keycode_ + 1;
  KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(map.min_keycode_), count,
                                     &map.per_keycode_);
  if (syms == nullptr || map.per_keycode_ <= 0) {
    if (syms != nullptr) XFree(syms);
    return fail("cannot read the X keyboard mapping");
  }
  map.syms_.assign(syms, syms + static_cast<size_t>(count) * static_cast<size_t>(map.per_keycode_));
  XFree(syms);
  return map;
}

std::optional<KeyboardMap::Location> KeyboardMap::find(KeySym keysym) const {
  if (keysym == NoSymbol) return std::nullopt;
  size_t per = static_cast<size_t>(per_keycode_);
  size_t keycodes = syms_.size() / per;
  for (int level = 0; level < std::min(per_keycode_, 2); ++level) {
    for (size_t k = 0; k < keycodes; ++k) {
      if (syms_[k * per + static_cast<size_t>(level)] == keysym) {
        return Location{static_cast<KeyCode>(min_keycode_ + static_cast<int>(k)), level};
      }
    }
  }
  return std::nullopt;
}

std::vector<KeyCode> KeyboardMap::unbound_keycodes() const {
  std::vector<KeyCode> out;
  size_t per = static_cast<size_t>(per_keycode_);
  for (size_t k = 0; k < syms_.size() / per; ++k) {
    auto first = syms_.begin() + static_cast<std::ptrdiff_t>(k * per);
    if (std::all_of(first, first + per_keycode_, [](KeySym s) { return s == NoSymbol; })) {
      out.push_back(static_cast<KeyCode>(min_keycode_ + static_cast<int>(k)));
    }
  }
  return out;
}

void KeyboardMap::bind(KeyCode keycode, KeySym keysym) {
  size_t per = static_cast<size_t>(per_keycode_);
  size_t k = static_cast<size_t>(keycode - min_keycode_);
  if ((k + 1) * per > syms_.size()) return;
  std::fill_n(syms_.begin() + static_cast<std::ptrdiff_t>(k * per), per_keycode_, NoSymbol);
  syms_[k * per] = keysym;
}

ModifierKeys ModifierKeys::read(::Display* display) {
  ModifierKeys out;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return out;
  for (int mod = 0; mod < 8; ++mod) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      KeyCode keycode = map->modifiermap[mod * map->max_keypermod + i];
      if (keycode == 0) continue;
      out.all.push_back(keycode);
      if (mod == ShiftMapIndex) out.shift.push_back(keycode);
    }
  }
  XFreeModifiermap(map);
  return out;
}

bool ModifierKeys::contains(KeyCode keycode) const {
  return std::find(all.begin(), all.end(), keycode) != all.end();
}

}  // namespace qa::platform::x11
