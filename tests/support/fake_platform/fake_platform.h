#pragma once

// A scripted stand-in for the operating system: displays that the test sets, pictures drawn by a
// pattern function, failures injected per operation, permission flags, and an input injector that
// records every call in order. Safe to script from the test thread while worker threads use it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qa::test_support {

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Colour of the global point (x, y) in the given capture (counted from 0 per capturer).
using Pattern = std::function<Rgb(int32_t x, int32_t y, uint64_t frame)>;

// The default pattern: r = x mod 256, g = y mod 256, b = frame mod 256.
Rgb default_pattern(int32_t x, int32_t y, uint64_t frame);

// Operations whose failure a test can inject.
enum class FakeOp {
  active_displays,
  open_capturer,
  capture,
  open_injector,
  move_to,
  button,
  scroll,
  key,
  type_text,
};

// The recorded input calls read as text, one entry per call, in call order:
//   "move 10 20", "button left down", "scroll vertical -3", "key shift down", "key U+00E9 up",
//   "text Grüße" (only the characters typed before a stop), and "closed" when an injector is
//   destroyed (after the releases it makes).
// A call that failed by injection is recorded with " failed" appended.
std::string describe_key(const platform::Key& key);

class FakePlatform : public platform::Platform {
 public:
  FakePlatform();
  ~FakePlatform() override;

  // --- scripting (any thread) ---
  void set_os_name(std::string name);
  void set_displays(std::vector<platform::Display> displays);
  void set_pattern(Pattern pattern);
  void set_pixel_order(platform::PixelOrder order);
  // Extra bytes at the end of every captured row (stride = width * 4 + padding).
  void set_row_padding(size_t bytes);
  // Time that type_text takes per character, as a real keyboard path does (none by default).
  void set_typing_delay(std::chrono::milliseconds per_character);
  // The next `count` calls of `op` fail with `message` (every later call, by default).
  void inject_failure(FakeOp op, std::string message,
                      size_t count = std::numeric_limits<size_t>::max());
  void clear_failure(FakeOp op);
  void set_screen_capture_granted(bool granted);
  void set_input_control_granted(bool granted);
  // What request_screen_capture() answers (and then grants when true).
  void set_request_screen_capture_result(bool result);
  // Capture requests beyond the first `count` (counted since the start) wait until the limit is
  // raised; there is no limit by default.
  void limit_captures(size_t count);

  // --- observation (any thread) ---
  std::vector<std::string> input_log() const;
  void clear_input_log();
  // Waits until the input log holds at least `count` entries; false on timeout.
  bool wait_for_input(size_t count, std::chrono::milliseconds timeout) const;
  std::vector<platform::Rect> captured_areas() const;
  size_t injectors_opened() const;
  size_t injectors_alive() const;
  size_t capture_requests() const;

  // --- platform::Platform ---
  std::string os_name() const override;
  Result<std::vector<platform::Display>> active_displays(size_t max_count) override;
  Result<std::unique_ptr<platform::ScreenCapturer>> open_capturer() override;
  Result<std::unique_ptr<platform::InputInjector>> open_injector() override;
  bool screen_capture_granted() override;
  bool request_screen_capture() override;
  bool input_control_granted() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qa::test_support
