/*
 * Implements the scripted platform. FakePlatform, each capturer and each injector share one State
 * through a shared_ptr, and one mutex guards all of it. A capturer may wait on the capture limit,
 * records the area, then draws the current pattern into a buffer of its own. An injector turns
 * each call into a text entry in the input log and wakes waiters. Each operation may first consume
 * an injected failure through take_failure, under the lock.
 */
#include "support/fake_platform/fake_platform.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stop_token>
#include <thread>

namespace qa::test_support {

using platform::Display;
using platform::Image;
using platform::MouseButton;
using platform::NamedKey;
using platform::PixelOrder;
using platform::Rect;
using platform::ScrollAxis;

namespace {

// `remaining` counts the calls still to fail; SIZE_MAX is never used up, because take_failure does
// not decrement it.
struct Failure {
  std::string message;
  size_t remaining = 0;
};

// Indexes the table by the enumerator's value, so this order must match NamedKey's declaration
// order, counted from 0.
const char* named_key_text(NamedKey key) {
  static constexpr const char* names[] = {
      "backspace", "tab", "return", "escape",   "space", "delete",  "up",  "down", "left", "right",
      "home",      "end", "pageup", "pagedown", "shift", "control", "alt", "meta", "f1",   "f2",
      "f3",        "f4",  "f5",     "f6",       "f7",    "f8",      "f9",  "f10",  "f11",  "f12"};
  return names[static_cast<size_t>(key)];
}

const char* button_text(MouseButton button) {
  switch (button) {
    case MouseButton::left:
      return "left";
    case MouseButton::middle:
      return "middle";
    case MouseButton::right:
      return "right";
  }
  // Reached only for a value that is none of the three enumerators.
  return "?";
}

// NaN and non-positive sizes give 0, since the negated comparison is true for NaN. Larger values
// are clamped to 100000 and fractions truncate, e.g. 12.7 gives 12.
uint32_t to_size(double value) {
  if (!(value > 0)) return 0;
  return static_cast<uint32_t>(std::min(value, 1.0e5));
}

}  // namespace

// Each channel keeps the low byte: (300, -1, 2) gives r = 44, g = 255, b = 2.
Rgb default_pattern(int32_t x, int32_t y, uint64_t frame) {
  return {static_cast<uint8_t>(x & 0xFF), static_cast<uint8_t>(y & 0xFF),
          static_cast<uint8_t>(frame & 0xFF)};
}

std::string describe_key(const platform::Key& key) {
  if (const auto* named = std::get_if<NamedKey>(&key)) return named_key_text(*named);
  // Any other key is a code point shown as at least four uppercase hex digits, e.g. 'a' gives
  // "U+0061".
  return fmt::format("U+{:04X}", static_cast<uint32_t>(std::get<char32_t>(key)));
}

struct FakePlatform::State {
  // Mutable so that the const observers can lock it and wait on input_changed.
  mutable std::mutex mutex;
  mutable std::condition_variable input_changed;
  std::condition_variable capture_limit_raised;
  // SIZE_MAX means captures never wait.
  size_t capture_limit = std::numeric_limits<size_t>::max();
  std::string os_name = "linux";
  std::vector<Display> displays;
  Pattern pattern = default_pattern;
  PixelOrder order = PixelOrder::bgrx;
  size_t row_padding = 0;
  std::chrono::milliseconds typing_delay{0};
  std::map<FakeOp, Failure> failures;
  bool capture_granted = true;
  bool input_granted = true;
  bool request_capture_result = true;
  std::vector<std::string> input_log;
  // Also serves as the count of capture requests that limit_captures is compared against.
  std::vector<Rect> captured_areas;
  size_t injectors_opened = 0;
  size_t injectors_alive = 0;

  // Consumes one injected failure of `op`, if any. Call with the mutex held.
  std::optional<std::string> take_failure(FakeOp op) {
    auto it = failures.find(op);
    // An exhausted entry stays in the map with 0 remaining until inject_failure replaces it or
    // clear_failure erases it.
    if (it == failures.end() || it->second.remaining == 0) return std::nullopt;
    if (it->second.remaining != std::numeric_limits<size_t>::max()) --it->second.remaining;
    return it->second.message;
  }

  // Takes the mutex itself, so callers must not hold it. The entry is logged even when the call
  // fails, with " failed" appended, and waiters are woken after the append.
  Status record_input(FakeOp op, std::string entry) {
    std::lock_guard lock(mutex);
    auto failure = take_failure(op);
    if (failure) entry += " failed";
    input_log.push_back(std::move(entry));
    input_changed.notify_all();
    if (failure) return fail(*failure);
    return {};
  }
};

namespace {

class FakeCapturer : public platform::ScreenCapturer {
 public:
  explicit FakeCapturer(std::shared_ptr<FakePlatform::State> state) : state_(std::move(state)) {}

  Result<Image> capture(const Rect& area) override {
    Pattern pattern;
    PixelOrder order;
    size_t padding;
    {
      std::unique_lock lock(state_->mutex);
      // With a limit of 2, the third call blocks here until limit_captures raises the limit to 3
      // or more.
      state_->capture_limit_raised.wait(
          lock, [&] { return state_->captured_areas.size() < state_->capture_limit; });
      // Recorded before the failure check, so failed captures also count toward the limit and
      // toward capture_requests.
      state_->captured_areas.push_back(area);
      if (auto failure = state_->take_failure(FakeOp::capture)) return fail(*failure);
      // Copied under the lock so that the pattern runs without the mutex held.
      pattern = state_->pattern;
      order = state_->order;
      padding = state_->row_padding;
    }
    Image image;
    image.width = to_size(area.width);
    image.height = to_size(area.height);
    // E.g. width 10 with 3 bytes of padding gives a stride of 43 bytes.
    image.stride = size_t{image.width} * 4 + padding;
    image.order = order;
    // Padding bytes keep the 0xEE fill.
    pixels_.assign(image.stride * image.height, 0xEE);
    // Truncation goes toward zero, so an origin of -0.5 draws from 0.
    const auto x0 = static_cast<int32_t>(std::trunc(area.x));
    const auto y0 = static_cast<int32_t>(std::trunc(area.y));
    for (uint32_t row = 0; row < image.height; ++row) {
      uint8_t* out = pixels_.data() + row * image.stride;
      for (uint32_t col = 0; col < image.width; ++col, out += 4) {
        // frame_ counts this capturer's successful captures from 0; a failed capture returns
        // before it advances.
        Rgb c = pattern(x0 + static_cast<int32_t>(col), y0 + static_cast<int32_t>(row), frame_);
        if (order == PixelOrder::bgrx) {
          out[0] = c.b, out[1] = c.g, out[2] = c.r, out[3] = 0xFF;
        } else {
          out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = 0xFF;
        }
      }
    }
    ++frame_;
    // Points into pixels_, so it stays valid only until this capturer's next capture or its
    // destruction.
    image.data = pixels_.data();
    return image;
  }

 private:
  std::shared_ptr<FakePlatform::State> state_;
  std::vector<uint8_t> pixels_;
  uint64_t frame_ = 0;
};

class FakeInjector : public platform::InputInjector {
 public:
  explicit FakeInjector(std::shared_ptr<FakePlatform::State> state) : state_(std::move(state)) {}

  // Releases go through record_input, so they can consume injected key or button failures and be
  // logged " failed". Keys come first, in sorted name order, then buttons, then "closed".
  ~FakeInjector() override {
    // Mirrors the real injectors: whatever is still held is released on destruction.
    for (const auto& key : held_keys_) state_->record_input(FakeOp::key, key + " up");
    for (auto button : held_buttons_) {
      state_->record_input(FakeOp::button, fmt::format("button {} up", button_text(button)));
    }
    std::lock_guard lock(state_->mutex);
    --state_->injectors_alive;
    state_->input_log.push_back("closed");
    state_->input_changed.notify_all();
  }

  Status move_to(int32_t x, int32_t y) override {
    return state_->record_input(FakeOp::move_to, fmt::format("move {} {}", x, y));
  }

  Status button(MouseButton button, bool down) override {
    auto status = state_->record_input(
        FakeOp::button, fmt::format("button {} {}", button_text(button), down ? "down" : "up"));
    // Only a press that succeeded is tracked, so a failed "down" is never released on destruction.
    if (status) {
      if (down) {
        held_buttons_.insert(button);
      } else {
        held_buttons_.erase(button);
      }
    }
    return status;
  }

  Status scroll(int32_t lines, ScrollAxis axis) override {
    return state_->record_input(
        FakeOp::scroll,
        fmt::format("scroll {} {}", axis == ScrollAxis::vertical ? "vertical" : "horizontal",
                    lines));
  }

  Status key(const platform::Key& key, bool down) override {
    // The stored name carries the "key " prefix so that the destructor can log it directly with "
    // up".
    std::string name = "key " + describe_key(key);
    auto status = state_->record_input(FakeOp::key, name + (down ? " down" : " up"));
    if (status) {
      if (down) {
        held_keys_.insert(name);
      } else {
        held_keys_.erase(name);
      }
    }
    return status;
  }

  // The delay is read once per call. Stop is checked before each byte, so a stop requested before
  // the start types nothing. Empty text likewise logs nothing and consumes no failure.
  Status type_text(std::string_view utf8, std::stop_token stop) override {
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(state_->mutex);
      delay = state_->typing_delay;
    }
    // Byte by byte stands in for character by character: the tests stop ASCII texts.
    size_t typed = 0;
    while (typed < utf8.size() && !stop.stop_requested()) {
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      ++typed;
    }
    if (typed == 0) return {};
    // The prefix is cut by bytes, so it can end inside a multi-byte UTF-8 character.
    return state_->record_input(FakeOp::type_text, fmt::format("text {}", utf8.substr(0, typed)));
  }

 private:
  std::shared_ptr<FakePlatform::State> state_;
  std::set<std::string> held_keys_;
  std::set<MouseButton> held_buttons_;
};

}  // namespace

FakePlatform::FakePlatform() : state_(std::make_shared<State>()) {}
FakePlatform::~FakePlatform() = default;

void FakePlatform::set_os_name(std::string name) {
  std::lock_guard lock(state_->mutex);
  state_->os_name = std::move(name);
}

void FakePlatform::set_displays(std::vector<Display> displays) {
  std::lock_guard lock(state_->mutex);
  state_->displays = std::move(displays);
}

void FakePlatform::set_pattern(Pattern pattern) {
  std::lock_guard lock(state_->mutex);
  state_->pattern = std::move(pattern);
}

void FakePlatform::set_pixel_order(PixelOrder order) {
  std::lock_guard lock(state_->mutex);
  state_->order = order;
}

void FakePlatform::set_row_padding(size_t bytes) {
  std::lock_guard lock(state_->mutex);
  state_->row_padding = bytes;
}

void FakePlatform::set_typing_delay(std::chrono::milliseconds per_character) {
  std::lock_guard lock(state_->mutex);
  state_->typing_delay = per_character;
}

// Replaces any earlier failure of `op`, resetting its count.
void FakePlatform::inject_failure(FakeOp op, std::string message, size_t count) {
  std::lock_guard lock(state_->mutex);
  state_->failures[op] = Failure{std::move(message), count};
}

void FakePlatform::clear_failure(FakeOp op) {
  std::lock_guard lock(state_->mutex);
  state_->failures.erase(op);
}

void FakePlatform::set_screen_capture_granted(bool granted) {
  std::lock_guard lock(state_->mutex);
  state_->capture_granted = granted;
}

void FakePlatform::set_input_control_granted(bool granted) {
  std::lock_guard lock(state_->mutex);
  state_->input_granted = granted;
}

void FakePlatform::set_request_screen_capture_result(bool result) {
  std::lock_guard lock(state_->mutex);
  state_->request_capture_result = result;
}

// Wakes blocked captures so that they recheck. Lowering the limit affects only captures that have
// not yet passed the wait.
void FakePlatform::limit_captures(size_t count) {
  std::lock_guard lock(state_->mutex);
  state_->capture_limit = count;
  state_->capture_limit_raised.notify_all();
}

std::vector<std::string> FakePlatform::input_log() const {
  std::lock_guard lock(state_->mutex);
  return state_->input_log;
}

// wait_for_input compares against the current size, so after a clear its count starts again from
// an empty log.
void FakePlatform::clear_input_log() {
  std::lock_guard lock(state_->mutex);
  state_->input_log.clear();
}

// Returns true at once when the log already holds `count` entries.
bool FakePlatform::wait_for_input(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->input_changed.wait_for(lock, timeout,
                                        [&] { return state_->input_log.size() >= count; });
}

std::vector<Rect> FakePlatform::captured_areas() const {
  std::lock_guard lock(state_->mutex);
  return state_->captured_areas;
}

size_t FakePlatform::injectors_opened() const {
  std::lock_guard lock(state_->mutex);
  return state_->injectors_opened;
}

size_t FakePlatform::injectors_alive() const {
  std::lock_guard lock(state_->mutex);
  return state_->injectors_alive;
}

// Blocked captures are not yet recorded, so they are not counted; failed ones are.
size_t FakePlatform::capture_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->captured_areas.size();
}

std::string FakePlatform::os_name() const {
  std::lock_guard lock(state_->mutex);
  return state_->os_name;
}

Result<std::vector<Display>> FakePlatform::active_displays(size_t max_count) {
  std::lock_guard lock(state_->mutex);
  // An injected failure wins over the scripted displays; a max_count of 0 yields an empty list.
  if (auto failure = state_->take_failure(FakeOp::active_displays)) return fail(*failure);
  std::vector<Display> out = state_->displays;
  if (out.size() > max_count) out.resize(max_count);
  return out;
}

Result<std::unique_ptr<platform::ScreenCapturer>> FakePlatform::open_capturer() {
  std::lock_guard lock(state_->mutex);
  if (auto failure = state_->take_failure(FakeOp::open_capturer)) return fail(*failure);
  return std::make_unique<FakeCapturer>(state_);
}

// An injected failure is checked before permission, and the counters rise only when an injector is
// actually made.
Result<std::unique_ptr<platform::InputInjector>> FakePlatform::open_injector() {
  std::lock_guard lock(state_->mutex);
  if (auto failure = state_->take_failure(FakeOp::open_injector)) return fail(*failure);
  if (!state_->input_granted) {
    return fail("the application does not have the permission to simulate input");
  }
  ++state_->injectors_opened;
  ++state_->injectors_alive;
  return std::make_unique<FakeInjector>(state_);
}

bool FakePlatform::screen_capture_granted() {
  std::lock_guard lock(state_->mutex);
  return state_->capture_granted;
}

// A true answer also grants capture; a false one leaves the current grant unchanged.
bool FakePlatform::request_screen_capture() {
  std::lock_guard lock(state_->mutex);
  if (state_->request_capture_result) state_->capture_granted = true;
  return state_->request_capture_result;
}

bool FakePlatform::input_control_granted() {
  std::lock_guard lock(state_->mutex);
  return state_->input_granted;
}

}  // namespace qa::test_support
