#pragma once

#include <chrono>
#include <optional>

namespace qa::ui {

// What a frame asks of the next ones.
struct FrameRequests {
  bool animate = false;  // something moves (the spinner): keep drawing, at most 30 frames a second
  std::optional<std::chrono::steady_clock::duration> redraw_after;  // draw again after this delay
};

// Decides when the main thread draws: only when something asks for it. An event (input, a redraw
// request from another thread, a window command) is followed by a few frames, because ImGui sees a
// click only on the frame after the button is released; then the thread sleeps until the next
// event or the earliest requested redraw.
class RedrawSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr int kSettleFrames = 2;
  static constexpr Clock::duration kAnimationInterval = std::chrono::microseconds(1'000'000 / 30);
  // A wait that returns this close to its deadline is taken as the deadline, not as an event.
  static constexpr Clock::duration kTimerSlack = std::chrono::milliseconds(2);

  struct Wait {
    enum class Kind { poll, timeout, until_event };
    Kind kind = Kind::until_event;
    Clock::duration timeout{};  // for Kind::timeout
  };

  // A frame started at `start` and asked for `requests`.
  void frame_drawn(Clock::time_point start, const FrameRequests& requests);
  // How to wait now (GLFW: poll, wait with a timeout, or wait).
  Wait begin_wait(Clock::time_point now);
  // The wait chosen by begin_wait returned at `now`.
  void woke(Clock::time_point now);
  // Input or a window-system event was handled during the last wait. A poll cannot tell by
  // itself: a press and its release handled by one poll would otherwise leave the click unseen.
  void event_seen();
  // Whether a frame should be drawn now, or the thread should wait again.
  bool frame_due(Clock::time_point now) const;

 private:
  Clock::time_point earliest_next(Clock::time_point now) const;

  bool pending_ = true;  // the first frame
  int settle_left_ = kSettleFrames;
  std::optional<Clock::time_point> last_start_;
  bool animating_ = false;
  std::optional<Clock::time_point> deadline_;
  Wait::Kind wait_kind_ = Wait::Kind::poll;
  Clock::time_point wait_end_{};
};

}  // namespace qa::ui
