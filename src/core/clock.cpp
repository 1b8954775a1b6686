#include "core/clock.h"

#include <condition_variable>
#include <mutex>

namespace qa {

void MonotonicClock::pause(std::chrono::milliseconds length, std::stop_token stop) {
  // condition_variable_any measures the wait on steady_clock and wakes early on a stop request.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, length, [] { return false; });
}

}  // namespace qa
