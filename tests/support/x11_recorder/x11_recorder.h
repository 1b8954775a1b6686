#pragma once

// An X client that records what injected input does: a window covering the whole X screen, with
// the keyboard focus, that keeps every key, button and motion event it receives. Key presses are
// translated with the client's view of the keymap, as an application would.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

namespace qa::test_support {

struct RecordedEvent {
  enum class Kind { key_press, key_release, button_press, button_release, motion };
  Kind kind = Kind::motion;
  int32_t x = 0;  // root coordinates of the pointer at the event
  int32_t y = 0;
  unsigned button = 0;
  unsigned keycode = 0;
  unsigned long keysym = 0;
  std::string text;    // the character a key press gives (UTF-8), empty for keys without one
  unsigned state = 0;  // the modifier and button mask at the event
};

class X11Recorder {
 public:
  static Result<std::unique_ptr<X11Recorder>> start(const std::string& display_name);
  ~X11Recorder();

  std::vector<RecordedEvent> events() const;
  void clear();
  // The text of every key press recorded so far, in order.
  std::string typed_text() const;
  // Returns once every event the server produced before this call has been recorded (a marker
  // sent through the server comes back after them). False when it did not come back in time.
  bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  bool wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                  std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  explicit X11Recorder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "key_press 38 a", "button_press 1 at 10,20", "motion 10,20" — for readable failures.
std::string describe(const RecordedEvent& event);

}  // namespace qa::test_support
