#include "core/clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace qa {
namespace {

TEST(MonotonicClock, AStopRequestCutsAPauseShort) {
  MonotonicClock clock;
  std::stop_source stop;
  std::thread other([&] { stop.request_stop(); });
  clock.pause(std::chrono::hours(1), stop.get_token());  // would hang the test if ignored
  other.join();
  clock.pause(std::chrono::hours(1), stop.get_token());  // already stopped: returns at once
  SUCCEED();
}

}  // namespace
}  // namespace qa
