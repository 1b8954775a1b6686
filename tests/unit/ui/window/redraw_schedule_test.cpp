#include "ui/window/redraw_schedule.h"

#include <gtest/gtest.h>

namespace qa::ui {
namespace {

using namespace std::chrono_literals;
using Clock = RedrawSchedule::Clock;
using Kind = RedrawSchedule::Wait::Kind;

// Drives a schedule the way the window's loop does, on a simulated clock: `events` are the
// moments at which something wakes the loop. Returns the start times of the frames drawn before
// `until`.
std::vector<Clock::duration> simulate(std::vector<Clock::duration> events, Clock::duration until,
                                      const std::function<FrameRequests(int)>& requests) {
  RedrawSchedule schedule;
  Clock::time_point zero{};
  Clock::time_point now = zero;
  size_t next_event = 0;
  std::vector<Clock::duration> frames;
  while (now - zero < until) {
    frames.push_back(now - zero);
    schedule.frame_drawn(now, requests(static_cast<int>(frames.size()) - 1));
    do {
      auto wait = schedule.begin_wait(now);
      std::optional<Clock::time_point> event;
      if (next_event < events.size()) event = zero + events[next_event];
      switch (wait.kind) {
        case Kind::poll:
          break;
        case Kind::timeout:
          if (event && *event <= now + wait.timeout) {
            now = std::max(now, *event);
            ++next_event;
          } else {
            now += wait.timeout;
          }
          break;
        case Kind::until_event:
          if (!event) return frames;
          now = std::max(now, *event);
          ++next_event;
          break;
      }
      schedule.woke(now);
    } while (now - zero < until && !schedule.frame_due(now));
  }
  return frames;
}

FrameRequests nothing(int) {
  return {};
}

TEST(RedrawSchedule, DrawsOnlyAFewFramesPerEventThenSleeps) {
  // First frames at start, then three frames for each of the two events (the event's frame and two
  // more so that a click ending on the event's frame is seen), and no frame in between.
  auto frames = simulate({500ms, 2s}, 10s, nothing);
  std::vector<Clock::duration> expected = {0ms, 0ms, 0ms, 500ms, 500ms, 500ms, 2s, 2s, 2s};
  EXPECT_EQ(frames, expected);
}

TEST(RedrawSchedule, SpinnerAnimatesAtMostThirtyFramesASecondEvenUnderInput) {
  std::vector<Clock::duration> events;
  for (auto t = 0ms; t < 1s; t += 3ms) events.push_back(t);  // a burst of pointer motion
  auto frames =
      simulate(events, 2s, [](int) { return FrameRequests{.animate = true, .redraw_after = {}}; });
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_GE(frames[i] - frames[i - 1], RedrawSchedule::kAnimationInterval) << "frame " << i;
  }
  // It keeps going without any event.
  EXPECT_GE(frames.size(), 55u);
  EXPECT_LE(frames.size(), 61u);
}

TEST(RedrawSchedule, PermissionBlockRedrawsOnceASecondWithoutInput) {
  auto frames = simulate({}, 5500ms, [](int) {
    return FrameRequests{.animate = false, .redraw_after = std::chrono::seconds(1)};
  });
  // Three start frames, then one frame a second: a timer wake is not an event.
  std::vector<Clock::duration> expected = {0ms, 0ms, 0ms, 1s, 2s, 3s, 4s, 5s};
  EXPECT_EQ(frames, expected);
}

TEST(RedrawSchedule, StopsAskingOnceTheRequestGoes) {
  // The permission block disappears at the fifth frame: no more timed redraws after it.
  auto frames = simulate({}, 10s, [](int frame) {
    return frame < 4 ? FrameRequests{.animate = false, .redraw_after = std::chrono::seconds(1)}
                     : FrameRequests{};
  });
  std::vector<Clock::duration> expected = {0ms, 0ms, 0ms, 1s, 2s};
  EXPECT_EQ(frames, expected);
}

TEST(RedrawSchedule, WaitsWithoutTimeoutWhenIdle) {
  RedrawSchedule schedule;
  Clock::time_point now{};
  for (int i = 0; i <= RedrawSchedule::kSettleFrames; ++i) {
    schedule.frame_drawn(now, {});
  }
  EXPECT_EQ(schedule.begin_wait(now).kind, Kind::until_event);
}

}  // namespace
}  // namespace qa::ui
