#include "platform/x11/xtest_injector.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "core/utf8.h"
#include "platform/x11/keyboard_map.h"
#include "platform/x11/keysyms.h"
#include "platform/x11/spare_keycodes.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/xlib.h"

namespace qa::platform::x11 {

namespace {

using Clock = SpareKeycodes::Clock;
using namespace std::chrono_literals;

// How long a client may take to translate a key event of a spare keycode before that keycode is
// bound to another character.
constexpr auto kRebindGrace = 100ms;
// Wheel clicks posted for one scroll at most: one click per line would otherwise let a single
// absurd amount tie up the input thread for hours.
constexpr int32_t kMaxScrollClicks = 1000;

std::string char_name(char32_t c) {
  return fmt::format("U+{:04X}", static_cast<uint32_t>(c));
}

class XTestInjector : public InputInjector {
 public:
  XTestInjector(std::unique_ptr<XConnection> connection, std::vector<KeyCode> spares, bool xkb)
      : connection_(std::move(connection)), spares_(std::move(spares)), xkb_(xkb) {}

  ~XTestInjector() override {
    ::Display* display = connection_->get();
    for (const auto& [key, keycode] : held_keys_) XTestFakeKeyEvent(display, keycode, False, 0);
    for (unsigned button : held_buttons_) XTestFakeButtonEvent(display, button, False, 0);
    XSync(display, False);
    give_back_spares();
  }

  Status move_to(int32_t x, int32_t y) override {
    ::Display* display = connection_->get();
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, 0);
    return connection_->sync("pointer move");
  }

  Status button(MouseButton button, bool down) override {
    unsigned number = button == MouseButton::left ? 1 : button == MouseButton::middle ? 2 : 3;
    XTestFakeButtonEvent(connection_->get(), number, down ? True : False, 0);
    if (down) {
      held_buttons_.insert(number);
    } else {
      held_buttons_.erase(number);
    }
    return connection_->sync(down ? "button press" : "button release");
  }

  Status scroll(int32_t lines, ScrollAxis axis) override {
    // X reports wheels as buttons: 4 up, 5 down, 6 left, 7 right, one click per line.
    unsigned number = axis == ScrollAxis::vertical ? (lines > 0 ? 5 : 4) : (lines > 0 ? 7 : 6);
    int64_t clicks = std::min<int64_t>(std::abs(static_cast<int64_t>(lines)), kMaxScrollClicks);
    for (int64_t i = 0; i < clicks; ++i) {
      XTestFakeButtonEvent(connection_->get(), number, True, 0);
      XTestFakeButtonEvent(connection_->get(), number, False, 0);
    }
    return connection_->sync("scroll");
  }

  Status key(const Key& key, bool down) override {
    auto keysym = keysym_of(key);
    if (!keysym) return std::unexpected(keysym.error());
    return down ? press(key, *keysym) : release(key, *keysym);
  }

  Status type_text(std::string_view utf8, std::stop_token stop) override {
    auto chars = decode_utf8(utf8);
    if (!chars) return fail("the text to type is not valid UTF-8");
    std::vector<KeySym> keysyms;
    for (char32_t c : *chars) {
      auto keysym = keysym_for_char(c);
      if (!keysym) return fail(fmt::format("{} cannot be typed", char_name(c)));
      keysyms.push_back(*keysym);
    }
    auto map = KeyboardMap::read(connection_->get());
    if (!map) return std::unexpected(map.error());
    ModifierKeys modifiers = ModifierKeys::read(connection_->get());

    // Modifiers held now (by the technician or at the machine) would change what the keys give:
    // lift them for the text and put them back afterwards.
    std::vector<KeyCode> lifted = held_modifiers(modifiers);
    for (KeyCode keycode : lifted) XTestFakeKeyEvent(connection_->get(), keycode, False, 0);
    // Locks too (Caps Lock, a second layout group): clients apply Caps Lock to any letter, even
    // one from a key of a single level, so it is lifted rather than worked around.
    auto locks = lift_locks();
    bool plain = keyboard_is_plain();

    Status status;
    for (KeySym keysym : keysyms) {
      if (stop.stop_requested()) break;
      status = type_keysym(*map, modifiers, keysym, plain);
      if (!status) break;
    }
    restore_locks(locks);
    for (KeyCode keycode : lifted) XTestFakeKeyEvent(connection_->get(), keycode, True, 0);
    auto synced = connection_->sync("typing text");
    if (!status) return status;
    return synced;
  }

 private:
  Result<KeySym> keysym_of(const Key& key) const {
    if (const auto* named = std::get_if<NamedKey>(&key)) return keysym_for_named_key(*named);
    char32_t c = std::get<char32_t>(key);
    auto keysym = keysym_for_char(c);
    if (!keysym) return fail(fmt::format("{} has no key", char_name(c)));
    return *keysym;
  }

  Status press(const Key& key, KeySym keysym) {
    auto map = KeyboardMap::read(connection_->get());
    if (!map) return std::unexpected(map.error());
    // A key press must not add Shift on its own: the modifiers held by the technician apply.
    auto keycode = keycode_for(*map, keysym, /*allow_shift=*/false);
    if (!keycode) return std::unexpected(keycode.error());
    auto [it, inserted] = held_keys_.try_emplace(key, keycode->first);
    if (inserted && spares_.owns(keycode->first)) spares_.hold(keycode->first);
    XTestFakeKeyEvent(connection_->get(), it->second, True, 0);
    return connection_->sync("key press");
  }

  Status release(const Key& key, KeySym keysym) {
    KeyCode keycode = 0;
    if (auto it = held_keys_.find(key); it != held_keys_.end()) {
      keycode = it->second;
      held_keys_.erase(it);
      spares_.release(keycode);
    } else {
      auto map = KeyboardMap::read(connection_->get());
      if (!map) return std::unexpected(map.error());
      auto location = map->find(keysym);
      if (!location) return {};  // never pressed: nothing to release
      keycode = location->keycode;
    }
    XTestFakeKeyEvent(connection_->get(), keycode, False, 0);
    return connection_->sync("key release");
  }

  // The keycode that gives keysym and whether Shift is needed with it; binds a spare keycode when
  // the keymap has no suitable one.
  Result<std::pair<KeyCode, bool>> keycode_for(KeyboardMap& map, KeySym keysym, bool allow_shift) {
    auto location = map.find(keysym);
    if (location && (location->level == 0 || allow_shift)) {
      if (spares_.owns(location->keycode)) spares_.use(location->keycode, keysym, Clock::now());
      return std::pair{location->keycode, location->level == 1};
    }
    auto spare = bind_spare(map, keysym);
    if (!spare) return std::unexpected(spare.error());
    return std::pair{*spare, false};
  }

  Result<KeyCode> bind_spare(KeyboardMap& map, KeySym keysym) {
    auto choice = spares_.choose(keysym);
    if (!choice) return fail(fmt::format("no spare keycode left for keysym 0x{:x}", keysym));
    if (choice->needs_binding) {
      auto since = Clock::now() - choice->last_use;
      if (since < kRebindGrace) {
        XSync(connection_->get(), False);
        std::this_thread::sleep_for(kRebindGrace - since);
      }
      // The keysym on both shift levels: bound alone, X would read a letter's key unshifted as
      // its lower case, so "É" would arrive as "é".
      KeySym levels[2] = {keysym, keysym};
      XChangeKeyboardMapping(connection_->get(), choice->keycode, 2, levels, 1);
      map.bind(choice->keycode, keysym);
    }
    spares_.use(choice->keycode, keysym, Clock::now());
    return choice->keycode;
  }

  Status type_keysym(KeyboardMap& map, const ModifierKeys& modifiers, KeySym keysym, bool plain) {
    KeyCode keycode = 0;
    bool shift = false;
    if (plain) {
      auto found = keycode_for(map, keysym, /*allow_shift=*/!modifiers.shift.empty());
      if (!found) return std::unexpected(found.error());
      std::tie(keycode, shift) = *found;
    } else {
      // Caps Lock, another group or a level modifier would change what the layout's keys give;
      // a spare keycode bound to the keysym alone gives it whatever the state.
      auto spare = bind_spare(map, keysym);
      if (!spare) return std::unexpected(spare.error());
      keycode = *spare;
    }
    ::Display* display = connection_->get();
    if (shift) XTestFakeKeyEvent(display, modifiers.shift.front(), True, 0);
    XTestFakeKeyEvent(display, keycode, True, 0);
    XTestFakeKeyEvent(display, keycode, False, 0);
    if (shift) XTestFakeKeyEvent(display, modifiers.shift.front(), False, 0);
    return {};
  }

  std::vector<KeyCode> held_modifiers(const ModifierKeys& modifiers) const {
    char keys[32] = {};
    XQueryKeymap(connection_->get(), keys);
    std::vector<KeyCode> out;
    for (KeyCode keycode : modifiers.all) {
      bool down = (keys[keycode / 8] >> (keycode % 8)) & 1;
      if (down && std::find(out.begin(), out.end(), keycode) == out.end()) out.push_back(keycode);
    }
    return out;
  }

  struct Locks {
    unsigned mods = 0;
    int group = 0;
  };

  std::optional<Locks> lift_locks() {
    if (!xkb_) return std::nullopt;
    XkbStateRec state{};
    if (XkbGetState(connection_->get(), XkbUseCoreKbd, &state) != Success) return std::nullopt;
    Locks locks{state.locked_mods, state.locked_group};
    if (locks.mods == 0 && locks.group == 0) return std::nullopt;
    if (locks.mods != 0) XkbLockModifiers(connection_->get(), XkbUseCoreKbd, locks.mods, 0);
    if (locks.group != 0) XkbLockGroup(connection_->get(), XkbUseCoreKbd, 0);
    return locks;
  }

  void restore_locks(const std::optional<Locks>& locks) {
    if (!locks) return;
    if (locks->mods != 0) {
      XkbLockModifiers(connection_->get(), XkbUseCoreKbd, locks->mods, locks->mods);
    }
    if (locks->group != 0) {
      XkbLockGroup(connection_->get(), XkbUseCoreKbd, static_cast<unsigned>(locks->group));
    }
  }

  // True when the layout's first group applies with no level-changing modifier in effect.
  bool keyboard_is_plain() const {
    if (!xkb_) return true;
    XkbStateRec state{};
    if (XkbGetState(connection_->get(), XkbUseCoreKbd, &state) != Success) return true;
    return state.group == 0 && (state.mods & (ShiftMask | LockMask | Mod5Mask)) == 0;
  }

  void give_back_spares() {
    auto bound = spares_.bound();
    if (bound.empty()) return;
    if (auto last = spares_.last_use()) {
      auto since = Clock::now() - *last;
      if (since < kRebindGrace) std::this_thread::sleep_for(kRebindGrace - since);
    }
    for (KeyCode keycode : bound) {
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(connection_->get(), keycode, 1, &none, 1);
    }
    XSync(connection_->get(), False);
  }

  std::unique_ptr<XConnection> connection_;
  SpareKeycodes spares_;
  bool xkb_;
  std::map<Key, KeyCode> held_keys_;
  std::set<unsigned> held_buttons_;
};

}  // namespace

Result<std::unique_ptr<InputInjector>> open_xtest_injector(const std::string& display_name,
                                                           SharedLoss loss) {
  auto connection = XConnection::open(display_name, std::move(loss));
  if (!connection) return std::unexpected(connection.error());
  ::Display* display = (*connection)->get();
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    return fail("the X server has no XTest extension");
  }
  // Fake events must not be ignored because a client grabbed the server.
  XTestGrabControl(display, True);
  int xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
  int xkb_opcode = 0;
  bool xkb =
      XkbQueryExtension(display, &xkb_opcode, &event_base, &error_base, &xkb_major, &xkb_minor);
  auto map = KeyboardMap::read(display);
  if (!map) return std::unexpected(map.error());
  ModifierKeys modifiers = ModifierKeys::read(display);
  std::vector<KeyCode> spares;
  for (KeyCode keycode : map->unbound_keycodes()) {
    if (!modifiers.contains(keycode)) spares.push_back(keycode);
  }
  return std::make_unique<XTestInjector>(std::move(*connection), std::move(spares), xkb);
}

}  // namespace qa::platform::x11
