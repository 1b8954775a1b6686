/*
 * Turns each frame's requests and each wait's outcome into how to wait next and whether to draw;
 * begin_wait records the kind and end of the wait that woke later reads, and frame_drawn sets the
 * deadline and pending flag that begin_wait and frame_due consult.
 */
#include "ui/window/redraw_schedule.h"

#include <algorithm>

namespace qa::ui {

void RedrawSchedule::frame_drawn(Clock::time_point start, const FrameRequests& requests) {
  last_start_ = start;
  animating_ = requests.animate;
  deadline_.reset();
  // Animating from 0 with redraw_after 1 s: the deadline is about 33 ms, the sooner one.
  if (requests.animate) deadline_ = start + kAnimationInterval;
  if (requests.redraw_after) {
    auto at = start + *requests.redraw_after;
    deadline_ = deadline_ ? std::min(*deadline_, at) : at;
  }
  // Each frame drawn while settle_left_ is 2 or 1 leaves pending_ set, so an event gives three
  // frames in all.
  pending_ = settle_left_ > 0;
  if (pending_) --settle_left_;
}

RedrawSchedule::Clock::time_point RedrawSchedule::earliest_next(Clock::time_point now) const {
  if (!animating_ || !last_start_) return now;
  return std::max(now, *last_start_ + kAnimationInterval);
}

RedrawSchedule::Wait RedrawSchedule::begin_wait(Clock::time_point now) {
  Wait wait;
  auto earliest = earliest_next(now);
  if (pending_ || deadline_) {
    auto at = pending_ ? earliest : std::max(*deadline_, earliest);
    wait = at <= now ? Wait{Wait::Kind::poll, {}} : Wait{Wait::Kind::timeout, at - now};
  }
  wait_kind_ = wait.kind;
  wait_end_ = now + wait.timeout;
  return wait;
}

void RedrawSchedule::woke(Clock::time_point now) {
  switch (wait_kind_) {
    case Wait::Kind::poll:
      return;
    case Wait::Kind::until_event:
      event_seen();
      return;
    case Wait::Kind::timeout:
      // Returning well before the timeout means an event woke the wait.
      if (now + kTimerSlack < wait_end_) event_seen();
      return;
  }
}

void RedrawSchedule::event_seen() {
  pending_ = true;
  settle_left_ = kSettleFrames;
}

bool RedrawSchedule::frame_due(Clock::time_point now) const {
  if (now < earliest_next(now)) return false;
  return pending_ || (deadline_ && now + kTimerSlack >= *deadline_);
}

}  // namespace qa::ui
