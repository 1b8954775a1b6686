/*
 * Drives the X11 input injector against a private Xvfb of three monitors and checks what the
 * server saw. The suite starts the server once, then a recorder that logs the events reaching its
 * window, and a separate probe connection used to read pointer, keyboard and Caps Lock state. Each
 * test opens its own platform and injector, turns the three listed screens into zones, and sends
 * commands through apply; recorded, typed and pointer read the results back. Anything still
 * holding the platform, such as a spawned input thread, must let go before TearDown ends.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/utf8.h"
#include "input/input_thread.h"
#include "platform/x11/x11_platform.h"
#include "platform/x11/xlib.h"
#include "support/x11_recorder/x11_recorder.h"
#include "support/xvfb/xvfb.h"
#include "video/screens.h"

namespace qa {
namespace {

using namespace std::chrono_literals;
using test_support::RecordedEvent;
using test_support::X11Recorder;
using test_support::Xvfb;
using Kind = RecordedEvent::Kind;

// Three monitors on a 3200 × 1200 screen (in screen order: SIDE, BOTTOM, MAIN), a recording
// window over all of it, and a fresh injector for every test.
class X11InputTest : public ::testing::Test {
 protected:
  // The order matters: the recorder and the probe need the server's display name, and release
  // hands ownership to the static pointers freed in TearDownTestSuite.
  static void SetUpTestSuite() {
    auto started = test_support::start_three_monitors();
    ASSERT_TRUE(started) << started.error().message();
    server = started->release();
    auto recording = X11Recorder::start(server->display());
    ASSERT_TRUE(recording) << recording.error().message();
    recorder = recording->release();
    probe = XOpenDisplay(server->display().c_str());
    ASSERT_NE(probe, nullptr);
  }
  // Frees in reverse order, so the probe and recorder connections are gone before the server they
  // talk to stops.
  static void TearDownTestSuite() {
    if (probe != nullptr) XCloseDisplay(probe);
    delete recorder;
    delete server;
  }
  void SetUp() override {
    auto opened = platform::x11::open_x11_platform(server->display());
    ASSERT_TRUE(opened) << opened.error().message();
    platform = *opened;
    auto screens = list_screens(*platform);
    ASSERT_TRUE(screens);
    ASSERT_EQ(screens->size(), 3u);
    // Zones follow the listing order; the expected points below bear out zones[0] as 1280×1024 at
    // 0,0, zones[1] as 1280×176 at 0,1024 and zones[2] as 1920×1200 at 1280,0.
    zones = {zone_of((*screens)[0]), zone_of((*screens)[1]), zone_of((*screens)[2])};
    auto opened_injector = platform->open_injector();
    ASSERT_TRUE(opened_injector) << opened_injector.error().message();
    injector = std::move(*opened_injector);
    // Flushing first pulls in events already on their way, so the clear drops them too and each
    // test starts from an empty record.
    ASSERT_TRUE(recorder->flush());
    recorder->clear();
  }
  // An input thread that a test spawned goes on after its last visible event: it gives the
  // spare keycodes back and closes its X connections, and may hold the platform last. It must be
  // done before the suite stops the server, or Xlib's handler for a lost connection ends the
  // whole test program ("X connection to :0 broken"), which a loaded machine showed.
  void TearDown() override {
    injector.reset();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // A use count above one means some other owner still holds the platform; it is polled every 5
    // ms for up to 10 s.
    while (platform.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(platform.use_count(), 1) << "an input thread still holds the X platform";
  }

  // Only moves need the zone; buttons, keys and text leave it empty. A failed command stops the
  // test through ASSERT_TRUE.
  void apply(const Command& command, Zone zone = {}) {
    auto status = apply_command(*injector, command, zone);
    ASSERT_TRUE(status) << status.error().message();
  }

  // Reads the pointer's position on the root window through the probe connection, apart from the
  // injector's own connections.
  std::pair<int, int> pointer() const {
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(probe, DefaultRootWindow(probe), &root, &child, &x, &y, &wx, &wy, &mask);
    return {x, y};
  }

  // Flushes before filtering so every event the server has sent so far is in the record.
  std::vector<RecordedEvent> recorded(Kind kind) const {
    EXPECT_TRUE(recorder->flush());
    std::vector<RecordedEvent> out;
    for (const auto& event : recorder->events()) {
      if (event.kind == kind) out.push_back(event);
    }
    return out;
  }

  std::string typed() const {
    EXPECT_TRUE(recorder->flush());
    return recorder->typed_text();
  }

  // Keysyms of the key presses, in the order the recorder saw them.
  std::vector<KeySym> pressed_keysyms() const {
    std::vector<KeySym> out;
    for (const auto& event : recorded(Kind::key_press)) out.push_back(event.keysym);
    return out;
  }

  // Shared by every test of the suite; probe is its own X connection for queries and for fake key
  // events.
  static Xvfb* server;
  static X11Recorder* recorder;
  static ::Display* probe;
  std::shared_ptr<platform::Platform> platform;
  std::unique_ptr<platform::InputInjector> injector;
  std::vector<Zone> zones;
};
Xvfb* X11InputTest::server = nullptr;
X11Recorder* X11InputTest::recorder = nullptr;
::Display* X11InputTest::probe = nullptr;

TEST_F(X11InputTest, MovesLandOnTheZonePoint) {
  struct Case {
    const char* what;
    Zone zone;
    Move move;
    std::pair<int, int> expected;
  };
  // A move maps fractions onto the zone and truncates: 0.5, 0.5 on zones[1] gives 640 and 1024 +
  // 88, and 0.9999 × 1280 gives 1279. Fractions are held to 0..1 first, so -3, 7 on zones[2] gives
  // 1280, 1200, which the server holds at 1199; points off the screen, like -1080, -450 from the
  // negative zone, end at its edge.
  std::vector<Case> cases = {
      {"first screen, top-left corner", zones[0], {0, 0}, {0, 0}},
      {"first screen, 1 is the first point past it", zones[0], {1, 1}, {1280, 1024}},
      {"first screen, last pixel inside", zones[0], {0.9999, 0.9999}, {1279, 1023}},
      {"second screen, centre", zones[1], {0.5, 0.5}, {640, 1112}},
      {"third screen", zones[2], {0.5, 0.25}, {2240, 300}},
      {"fractions below 0 and above 1 are held", zones[2], {-3, 7}, {1280, 1199}},
      {"past the screen's edge the server holds the pointer", zones[2], {1, 1}, {3199, 1199}},
      {"negative origins end at the screen's edge",
       Zone{-1440, -900, 1440, 900},
       {0.25, 0.5},
       {0, 0}},
      {"negative origin, point on the screen", Zone{-100, -100, 400, 400}, {0.5, 0.75}, {100, 200}},
  };
  for (const auto& c : cases) {
    apply(Command{c.move}, c.zone);
    EXPECT_EQ(pointer(), c.expected) << c.what;
  }
  // The last case ends at 100, 200, so the final motion event shows the moves reached the
  // recorder's window.
  auto motions = recorded(Kind::motion);
  ASSERT_FALSE(motions.empty());
  EXPECT_EQ(motions.back().x, 100);
  EXPECT_EQ(motions.back().y, 200);
}

TEST_F(X11InputTest, ButtonsPressAtThePointerAndDragWhileHeld) {
  // The press lands at the centre of zones[0], 640, 512, and the release follows the move to 0.75
  // × 1280 = 960.
  apply(Command{Move{0.5, 0.5}}, zones[0]);
  apply(Command{Button{"left", true}});
  apply(Command{Move{0.75, 0.5}}, zones[0]);
  apply(Command{Button{"left", false}});
  apply(Command{Button{"middle", true}});
  apply(Command{Button{"middle", false}});
  apply(Command{Button{"right", true}});
  apply(Command{Button{"right", false}});
  auto presses = recorded(Kind::button_press);
  auto releases = recorded(Kind::button_release);
  ASSERT_EQ(presses.size(), 3u);
  ASSERT_EQ(releases.size(), 3u);
  EXPECT_EQ(presses[0].button, 1u);
  EXPECT_EQ(std::pair(presses[0].x, presses[0].y), std::pair(640, 512));
  EXPECT_EQ(std::pair(releases[0].x, releases[0].y), std::pair(960, 512));
  EXPECT_EQ(presses[1].button, 2u);
  EXPECT_EQ(presses[2].button, 3u);
  bool dragged = false;
  // A drag shows as a motion at the new x with Button1Mask in its state.
  for (const auto& motion : recorded(Kind::motion)) {
    if (motion.x == 960 && (motion.state & Button1Mask)) dragged = true;
  }
  EXPECT_TRUE(dragged) << "no motion with the left button held";
}

TEST_F(X11InputTest, ScrollsAreWheelClicksVerticalFirst) {
  // Scroll takes horizontal then vertical clicks, and the vertical ones are sent first: 2, -1
  // gives one click of button 4 then two of button 7, and -1, 3 gives three of 5 then one of 6.
  // Zero sends nothing, and every click is a press and a release, hence seven releases.
  apply(Command{Scroll{2, -1}});
  apply(Command{Scroll{-1, 3}});
  apply(Command{Scroll{0, 0}});
  std::vector<unsigned> buttons;
  for (const auto& press : recorded(Kind::button_press)) buttons.push_back(press.button);
  EXPECT_EQ(buttons, (std::vector<unsigned>{4, 7, 7, 5, 5, 5, 6}));
  EXPECT_EQ(recorded(Kind::button_release).size(), 7u);
}

TEST_F(X11InputTest, NamedKeysGiveTheirKeysyms) {
  struct Named {
    const char* name;
    KeySym keysym;
  };
  std::vector<Named> keys = {
      {"backspace", XK_BackSpace},
      {"tab", XK_Tab},
      {"return", XK_Return},
      {"escape", XK_Escape},
      {"space", XK_space},
      {"delete", XK_Delete},
      {"up", XK_Up},
      {"down", XK_Down},
      {"left", XK_Left},
      {"right", XK_Right},
      {"home", XK_Home},
      {"end", XK_End},
      {"pageup", XK_Prior},
      {"pagedown", XK_Next},
      {"shift", XK_Shift_L},
      {"control", XK_Control_L},
      {"alt", XK_Alt_L},
      {"meta", XK_Super_L},
      {"f1", XK_F1},
      {"f2", XK_F2},
      {"f3", XK_F3},
      {"f4", XK_F4},
      {"f5", XK_F5},
      {"f6", XK_F6},
      {"f7", XK_F7},
      {"f8", XK_F8},
      {"f9", XK_F9},
      {"f10", XK_F10},
      {"f11", XK_F11},
      {"f12", XK_F12},
  };
  std::vector<KeySym> expected;
  // Each key is pressed and released before the next, so the presses come in table order; names
  // such as pageup map to Prior and meta to Super_L.
  for (const auto& key : keys) {
    apply(Command{Key{key.name, true}});
    apply(Command{Key{key.name, false}});
    expected.push_back(key.keysym);
  }
  EXPECT_EQ(pressed_keysyms(), expected);
  EXPECT_EQ(recorded(Kind::key_release).size(), keys.size());
}

TEST_F(X11InputTest, CharacterKeysAndShortcuts) {
  // Non-ASCII characters go through the same key path as plain letters; the recorder returns the
  // text they produce.
  for (const char* name : {"a", "é", "ß", "7"}) {
    apply(Command{Key{name, true}});
    apply(Command{Key{name, false}});
  }
  EXPECT_EQ(typed(), "aéß7");
  recorder->clear();

  // meta down, c down, c up, meta up: a Super+c shortcut.
  apply(Command{Key{"meta", true}});
  apply(Command{Key{"c", true}});
  apply(Command{Key{"c", false}});
  apply(Command{Key{"meta", false}});
  auto presses = recorded(Kind::key_press);
  // Only meta and c are pressed; the c press carries Mod4Mask from the held meta.
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_EQ(presses[1].keysym, static_cast<KeySym>(XK_c));
  EXPECT_TRUE(presses[1].state & Mod4Mask) << presses[1].state;
  recorder->clear();

  // A held Shift applies to the keys pressed after it.
  apply(Command{Key{"shift", true}});
  apply(Command{Key{"q", true}});
  apply(Command{Key{"q", false}});
  apply(Command{Key{"shift", false}});
  EXPECT_EQ(typed(), "Q");
}

TEST_F(X11InputTest, TextIsTypedExactlyWhateverModifiersAreHeld) {
  const std::string text = "Grüße € 😀 ok";
  apply(Command{Text{text}});
  EXPECT_EQ(typed(), text);

  recorder->clear();
  // Text typed with Shift held must come out unchanged, not upper-cased.
  apply(Command{Key{"shift", true}});
  apply(Command{Text{text}});
  apply(Command{Key{"shift", false}});
  EXPECT_EQ(typed(), text);

  // Caps Lock locked by a key at the machine.
  recorder->clear();
  KeyCode caps = XKeysymToKeycode(probe, XK_Caps_Lock);
  ASSERT_NE(caps, 0);
  // Presses and releases Caps Lock through XTest on the probe connection and waits with XSync
  // until the server has handled both.
  auto toggle_caps = [&] {
    XTestFakeKeyEvent(probe, caps, True, 0);
    XTestFakeKeyEvent(probe, caps, False, 0);
    XSync(probe, False);
  };
  // Reads the locked modifiers from XKB; LockMask set means Caps Lock is on.
  auto caps_locked = [&] {
    XkbStateRec state{};
    XkbGetState(probe, XkbUseCoreKbd, &state);
    return (state.locked_mods & LockMask) != 0;
  };
  toggle_caps();
  ASSERT_TRUE(caps_locked());
  // Typing must leave the lock as it found it; toggle_caps afterwards unlocks it for later tests.
  apply(Command{Text{text}});
  EXPECT_TRUE(caps_locked()) << "Caps Lock not put back";
  toggle_caps();
  EXPECT_EQ(typed(), text);
}

TEST_F(X11InputTest, MoreMissingCharactersThanSpareKeycodes) {
  std::string text;
  // Forty consecutive CJK characters, more than the spare keycodes, so they must be reused while
  // typing.
  for (char32_t c = U'一'; c < U'一' + 40; ++c) append_utf8(text, c);
  text += "\tfin\n";
  apply(Command{Text{text}});
  // The typed text leaves out the tab and newline, so the five trailing bytes become "fin"; those
  // two are checked as keysyms instead: one Tab, and the newline as a final Return.
  EXPECT_EQ(typed(), text.substr(0, text.size() - 5) + "fin");
  auto keysyms = pressed_keysyms();
  EXPECT_EQ(std::count(keysyms.begin(), keysyms.end(), static_cast<KeySym>(XK_Tab)), 1);
  EXPECT_EQ(keysyms.back(), static_cast<KeySym>(XK_Return));
}

TEST_F(X11InputTest, SpareKeycodesAreGivenBackWhenTheInjectorGoes) {
  apply(Command{Text{"ü€"}});
  // Dropping the injector must remove the keysyms it bound to spare keycodes.
  injector.reset();
  XSync(probe, False);
  // Read the mapping afresh, not from this connection's cache.
  ::Display* fresh = XOpenDisplay(server->display().c_str());
  ASSERT_NE(fresh, nullptr);
  // 0x01000000 plus a code point is the X keysym for a Unicode character, here €; 0 means no
  // keycode carries it.
  EXPECT_EQ(XKeysymToKeycode(fresh, 0x01000000 + 0x20AC), 0);
  EXPECT_EQ(XKeysymToKeycode(fresh, XK_udiaeresis), 0);
  XCloseDisplay(fresh);
  EXPECT_EQ(typed(), "ü€");
}

TEST_F(X11InputTest, UntypeableTextFailsBeforeTypingAnything) {
  // The whole string is checked before any key is sent, so "ab" is not typed even though it comes
  // before U+0001.
  auto status = injector->type_text(
      "ab\x01"
      "c");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "U+0001 cannot be typed");
  EXPECT_TRUE(recorded(Kind::key_press).empty());
}

TEST_F(X11InputTest, ShiftHeldIsReleasedWhenTheInputThreadEnds) {
  // Without the fixture's injector, the spawned input thread is the only source of injected
  // events.
  injector.reset();
  auto zone = std::make_shared<SharedZone>(zones[2]);
  auto [commands, hold] = spawn_input_thread(platform, zone).value();
  commands.try_send(Command{Key{"shift", true}});
  commands.try_send(Command{Move{0.5, 0.5}});
  // Resetting the sender ends the thread's input; on its way out it must release the Shift it
  // still holds.
  commands.reset();
  KeyCode shift = XKeysymToKeycode(probe, XK_Shift_L);
  ASSERT_TRUE(recorder->wait_until(
      [&](const std::vector<RecordedEvent>& events) {
        return std::any_of(events.begin(), events.end(), [&](const RecordedEvent& e) {
          return e.kind == Kind::key_release && e.keycode == shift;
        });
      },
      10s));
  auto presses = recorded(Kind::key_press);
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0].keycode, shift);
  // The move sent before the end was still applied: the centre of zones[2] is 1280 + 960, 600.
  EXPECT_EQ(pointer(), std::pair(2240, 600));
  char keys[32] = {};
  XQueryKeymap(probe, keys);
  // XQueryKeymap fills 256 bits, one per keycode; bit keycode % 8 of byte keycode / 8 is set while
  // that key is down.
  EXPECT_FALSE((keys[shift / 8] >> (shift % 8)) & 1);
}

}  // namespace
}  // namespace qa
