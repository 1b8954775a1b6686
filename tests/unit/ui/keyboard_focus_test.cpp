// Keyboard focus as in a desktop dialog, frame by frame: the keys queued between two frames act on
// the buttons the user was looking at.

#include "ui/keyboard_focus.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qa::ui {
namespace {

using Key = KeyboardFocus::Key;

struct Frame {
  Page page;
  std::vector<std::string> buttons;
};

struct Outcome {
  std::optional<std::string> focused;
  std::optional<std::string> pressed;
};

// One frame: the keys queued before it, then its buttons in order.
Outcome draw(KeyboardFocus& focus, const Frame& frame, const std::vector<Key>& keys = {}) {
  for (Key key : keys) focus.key(key);
  focus.begin_frame(frame.page);
  Outcome out;
  for (const auto& id : frame.buttons) {
    auto state = focus.button(id);
    if (state.focused) out.focused = id;
    if (state.pressed) out.pressed = id;
  }
  focus.end_frame();
  return out;
}

const Frame kHome{Page::home, {"Copier le code", "Écran", "Contrôle"}};
const Frame kConsent{Page::consent, {"Autoriser", "Refuser"}};

struct Case {
  const char* name;
  std::vector<Key> keys;  // queued after one frame of the consent page
  std::optional<std::string> focused;
  std::optional<std::string> pressed;
};

TEST(KeyboardFocusTest, KeysBetweenTwoFramesOfTheConsentPage) {
  const std::vector<Case> cases = {
      {"nothing focused at first: a press does nothing", {Key::press}, std::nullopt, std::nullopt},
      {"Tab focuses the first button", {Key::next}, "Autoriser", std::nullopt},
      {"Shift+Tab focuses the last button", {Key::previous}, "Refuser", std::nullopt},
      {"Tab moves on", {Key::next, Key::next}, "Refuser", std::nullopt},
      {"Tab wraps around", {Key::next, Key::next, Key::next}, "Autoriser", std::nullopt},
      {"Shift+Tab wraps around", {Key::next, Key::previous}, "Refuser", std::nullopt},
      {"Tab then press, both in one frame", {Key::next, Key::press}, "Autoriser", "Autoriser"},
      {"a stray press, then Tab and press",
       {Key::press, Key::previous, Key::press},
       "Refuser",
       "Refuser"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyboardFocus focus;
    draw(focus, kConsent);
    Outcome out = draw(focus, kConsent, c.keys);
    EXPECT_EQ(out.focused, c.focused);
    EXPECT_EQ(out.pressed, c.pressed);
    // A press acts once, not again on the next frame.
    EXPECT_EQ(draw(focus, kConsent).pressed, std::nullopt);
  }
}

TEST(KeyboardFocusTest, KeysAfterAPressWaitForTheNextFrame) {
  KeyboardFocus focus;
  draw(focus, kHome);
  Outcome first = draw(focus, kHome, {Key::next, Key::press, Key::next, Key::press});
  EXPECT_EQ(first.pressed, "Copier le code");
  EXPECT_TRUE(focus.keys_waiting());
  Outcome second = draw(focus, kHome);
  EXPECT_EQ(second.focused, "Écran");
  EXPECT_EQ(second.pressed, "Écran");
  EXPECT_FALSE(focus.keys_waiting());
}

TEST(KeyboardFocusTest, ANewPageStartsWithoutFocusAndDropsTheKeysMeantForTheOldOne) {
  KeyboardFocus focus;
  draw(focus, kHome);
  EXPECT_EQ(draw(focus, kHome, {Key::next}).focused, "Copier le code");
  // The user presses Enter on "Copier le code" just as the consent request arrives: the press
  // must not reach "Autoriser", and nothing is focused there.
  Outcome consent = draw(focus, kConsent, {Key::press});
  EXPECT_EQ(consent.focused, std::nullopt);
  EXPECT_EQ(consent.pressed, std::nullopt);
  EXPECT_EQ(draw(focus, kConsent, {Key::press}).pressed, std::nullopt);
  // Back home: no focus either.
  EXPECT_EQ(draw(focus, kHome).focused, std::nullopt);
}

TEST(KeyboardFocusTest, FocusFollowsItsButtonAndLeavesWithIt) {
  KeyboardFocus focus;
  draw(focus, kHome);
  EXPECT_EQ(draw(focus, kHome, {Key::previous}).focused, "Contrôle");
  // A button appearing before it does not move the focus.
  Frame more{Page::home, {"Copier le code", "Autre", "Écran", "Contrôle"}};
  EXPECT_EQ(draw(focus, more).focused, "Contrôle");
  // Granted in the system settings: the button goes, and the focus with it.
  Frame fewer{Page::home, {"Copier le code"}};
  EXPECT_EQ(draw(focus, fewer).focused, std::nullopt);
  EXPECT_EQ(draw(focus, fewer, {Key::press}).pressed, std::nullopt);
  EXPECT_EQ(draw(focus, fewer, {Key::next}).focused, "Copier le code");
}

TEST(KeyboardFocusTest, APageWithoutButtonsIgnoresTheKeys) {
  KeyboardFocus focus;
  Frame spinner{Page::home, {}};
  draw(focus, spinner);
  Outcome out = draw(focus, spinner, {Key::next, Key::press, Key::previous});
  EXPECT_EQ(out.focused, std::nullopt);
  EXPECT_FALSE(focus.keys_waiting());
}

}  // namespace
}  // namespace qa::ui
