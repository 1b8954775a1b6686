#include "platform/x11/keysyms.h"

#include <array>

#include "platform/x11/xlib.h"

namespace qa::platform::x11 {

std::optional<unsigned long> keysym_for_char(char32_t c) {
  switch (c) {
    case U'\n':
    case U'\r':
      return XK_Return;
    case U'\t':
      return XK_Tab;
    case U'\b':
      return XK_BackSpace;
    case U'\x1B':
      return XK_Escape;
    case U'\x7F':
      return XK_Delete;
    default:
      break;
  }
  if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
    return std::nullopt;
  }
  if (c < 0x100) return static_cast<KeySym>(c);
  return static_cast<KeySym>(0x01000000 + c);
}

unsigned long keysym_for_named_key(NamedKey key) {
  static constexpr std::array<KeySym, 30> table = {
      XK_BackSpace, XK_Tab,     XK_Return, XK_Escape, XK_space, XK_Delete, XK_Up,      XK_Down,
      XK_Left,      XK_Right,   XK_Home,   XK_End,    XK_Prior, XK_Next,   XK_Shift_L, XK_Control_L,
      XK_Alt_L,     XK_Super_L, XK_F1,     XK_F2,     XK_F3,    XK_F4,     XK_F5,      XK_F6,
      XK_F7,        XK_F8,      XK_F9,     XK_F10,    XK_F11,   XK_F12};
  return table[static_cast<size_t>(key)];
}

}  // namespace qa::platform::x11
