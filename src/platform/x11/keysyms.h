#pragma once

#include <optional>

#include "platform/platform.h"

namespace qa::platform::x11 {

// Keysyms are Xlib's KeySym values.

// The keysym that types a character: Latin-1 characters have their own keysyms, every other
// character the Unicode keysym 0x01000000 + code point; line feed, carriage return, tab,
// backspace, escape and delete their keys. Other control characters cannot be typed.
std::optional<unsigned long> keysym_for_char(char32_t c);

// Meta is Super_L: Meta_L shares Alt's keycode in the usual keymaps.
unsigned long keysym_for_named_key(NamedKey key);

}  // namespace qa::platform::x11
