#pragma once

// The whole contract between the agent and the operating system: displays, screen capture, input
// injection and the two privacy permissions. Nothing above this folder knows which windowing system
// implements it (X11 here; tests use a scripted fake).

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace qa::platform {

// A rectangle of the global display space: origin at the top-left corner of the main display,
// y growing downwards, in the platform's units (points; pixels on X11). Doubles, as the system
// reports them; callers convert.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Display {
  uint32_t id = 0;  // stable for as long as the display exists
  Rect bounds;
  bool is_main = false;
  // The name people know the display by, when the system has one.
  std::optional<std::string> friendly_name;
};

// Byte order of captured pixels, 4 bytes each.
enum class PixelOrder { bgrx, rgba };

// A rectangle of a picture, in its pixels.
struct PixelRect {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// A captured picture. The bytes, and the list of changes, stay valid until the next capture by
// the same capturer.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  size_t stride = 0;  // bytes from one row to the next (at least width * 4)
  PixelOrder order = PixelOrder::bgrx;
  const uint8_t* data = nullptr;
  // Where this picture may differ from the capturer's previous one, when the capturer can tell:
  // set only when the previous capture had the same area and the capturer's pixels outside these
  // rectangles are the same bytes as then. None: treat every pixel as new.
  std::optional<std::span<const PixelRect>> changed;
};

// Captures rectangles of the global display space. Owned and used by one thread.
class ScreenCapturer {
 public:
  virtual ~ScreenCapturer() = default;
  virtual Result<Image> capture(const Rect& area) = 0;
};

enum class MouseButton { left, middle, right };
enum class ScrollAxis { vertical, horizontal };

enum class NamedKey {
  backspace,
  tab,
  enter,
  escape,
  space,
  forward_delete,
  up,
  down,
  left,
  right,
  home,
  end,
  page_up,
  page_down,
  shift,
  control,
  alt,
  meta,
  f1,
  f2,
  f3,
  f4,
  f5,
  f6,
  f7,
  f8,
  f9,
  f10,
  f11,
  f12,
};

// A key: one of the named keys, or the key that produces a character (a Unicode scalar value).
using Key = std::variant<NamedKey, char32_t>;

// Posts input events. Owned and used by one thread. Destroying it releases every key and button
// it pressed and did not release.
class InputInjector {
 public:
  virtual ~InputInjector() = default;
  // Absolute move; while the left or right button is held this is a drag of that button.
  virtual Status move_to(int32_t x, int32_t y) = 0;
  virtual Status button(MouseButton button, bool down) = 0;
  // In lines; positive scrolls down (vertical) or right (horizontal).
  virtual Status scroll(int32_t lines, ScrollAxis axis) = 0;
  // Modifiers pressed here stay applied to later events until released.
  virtual Status key(const Key& key, bool down) = 0;
  // Types the text whatever the keyboard layout and the modifiers held. Not empty. Once `stop`
  // is requested no further character is typed: a long text ends with the session.
  virtual Status type_text(std::string_view utf8, std::stop_token stop = {}) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // "linux", "macos", ... as told to the technician.
  virtual std::string os_name() const = 0;

  // The active displays in the system's order, at most max_count.
  virtual Result<std::vector<Display>> active_displays(size_t max_count) = 0;

  // The current bounds of one display, none when it is no longer active. The capture asks this
  // before every picture, so a platform answers it without the names and the main-display flag
  // that a listing gathers; this default serves a platform whose listing is cheap.
  virtual Result<std::optional<Rect>> display_bounds(uint32_t id) {
    auto displays = active_displays(std::numeric_limits<size_t>::max());
    if (!displays) return std::unexpected(displays.error());
    for (const Display& display : *displays) {
      if (display.id == id) return display.bounds;
    }
    return std::optional<Rect>{};
  }

  virtual Result<std::unique_ptr<ScreenCapturer>> open_capturer() = 0;
  // Asks for the input-control permission (with the system's prompt where there is one) and fails
  // when it is missing.
  virtual Result<std::unique_ptr<InputInjector>> open_injector() = 0;

  // Permission checks never prompt; request_screen_capture may show the system's prompt.
  virtual bool screen_capture_granted() = 0;
  virtual bool request_screen_capture() = 0;
  virtual bool input_control_granted() = 0;
};

// The platform of this build (X11 here). Fails when the display cannot be reached.
Result<std::shared_ptr<Platform>> open_system_platform();

// Called when the window's own connection to the display system is lost (the display server
// ended, or closed the connection), with the system's description of it, from whichever thread
// noticed, once. It must end the process: the window's toolkit cannot go on without the
// connection.
using WindowSystemLost = void (*)(const char* description);
// Installs the program's end for that loss, before the window opens. The platform's own
// connections (screen list, capture, input) are not concerned: on their loss their operations
// fail, and what uses them ends as on any failure.
void on_window_system_lost(WindowSystemLost handler);

}  // namespace qa::platform
