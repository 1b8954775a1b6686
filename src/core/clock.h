#pragma once

#include <chrono>
#include <stop_token>

namespace qa {

// The pauses of a retrying loop, behind an interface so that tests can record them and return at
// once.
class Clock {
 public:
  virtual ~Clock() = default;
  // Waits for the given length, counted from the call, or less once stop is requested.
  virtual void pause(std::chrono::milliseconds length, std::stop_token stop) = 0;
};

// Pauses on the monotonic clock: a change of the wall clock neither shortens nor stretches them.
class MonotonicClock final : public Clock {
 public:
  void pause(std::chrono::milliseconds length, std::stop_token stop) override;
};

}  // namespace qa
