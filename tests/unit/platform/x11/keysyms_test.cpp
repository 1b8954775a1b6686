/*
 * Checks how characters and named keys map to X keysyms: printable Latin-1 characters expect their
 * own keysyms, characters beyond Latin-1 expect 0x01000000 plus the code point, a few controls map
 * to editing keys, and other controls such as 0x01 and C1 codes map to none.
 */
#include "platform/x11/keysyms.h"

#include <gtest/gtest.h>

#include "platform/x11/xlib.h"

namespace qa::platform::x11 {
namespace {

TEST(KeysymForChar, LatinOneUnicodeAndControls) {
  struct Case {
    char32_t c;
    std::optional<KeySym> expected;
  };
  std::vector<Case> cases = {
      {U'a', XK_a},
      {U'~', XK_asciitilde},
      {U'é', XK_eacute},
      {U'ÿ', XK_ydiaeresis},
      {U'\u00A0', XK_nobreakspace},
      {U'€', 0x010020AC},
      {U'😀', 0x0101F600},
      {U'Ā', 0x01000100},
      {U'\n', XK_Return},
      {U'\r', XK_Return},
      {U'\t', XK_Tab},
      {U'\b', XK_BackSpace},
      {U'\x1B', XK_Escape},
      {U'\x7F', XK_Delete},
      {U'\x01', std::nullopt},
      {U'\x85', std::nullopt},
      {U'\x9F', std::nullopt},
  };
  for (const auto& c : cases) {
    // The code point is streamed so that a failing case names its character.
    EXPECT_EQ(keysym_for_char(c.c), c.expected) << static_cast<uint32_t>(c.c);
  }
}

// Named keys whose X names differ: meta presses the left Super key, and page up and page down use
// Prior and Next.
TEST(KeysymForNamedKey, MetaIsSuperAndPagesArePriorNext) {
  EXPECT_EQ(keysym_for_named_key(NamedKey::meta), static_cast<KeySym>(XK_Super_L));
  EXPECT_EQ(keysym_for_named_key(NamedKey::page_up), static_cast<KeySym>(XK_Prior));
  EXPECT_EQ(keysym_for_named_key(NamedKey::page_down), static_cast<KeySym>(XK_Next));
  EXPECT_EQ(keysym_for_named_key(NamedKey::forward_delete), static_cast<KeySym>(XK_Delete));
  EXPECT_EQ(keysym_for_named_key(NamedKey::f12), static_cast<KeySym>(XK_F12));
}

}  // namespace
}  // namespace qa::platform::x11
