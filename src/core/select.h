#pragma once

#include <array>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>

#include "core/ready_hook.h"

namespace qa {

// A source that one thread can wait on together with others: a queue Receiver, a OneshotReceiver,
// a SessionWatch.
template <class S>
concept Selectable = requires(S& source, const S& view, ReadyHook hook) {
  { view.ready() } -> std::convertible_to<bool>;
  source.set_ready_hook(hook);
};

// Waits for the first of several sources to become ready, sleeping in between (no polling).
//
// Each look starts at a source drawn uniformly at random and takes the first ready one from there,
// so a source that is always ready cannot starve the others. Nothing is taken from any source: the
// caller takes the item (or the end) from the source whose index comes back, and the others keep
// what they hold for a later wait. Used by one thread at a time.
class Selector {
 public:
  Selector() : random_(std::random_device{}()) {}
  explicit Selector(uint32_t seed) : random_(seed) {}

  template <Selectable... S>
  size_t wait_any(S&... sources) {
    static_assert(sizeof...(S) > 0);
    auto wake = std::make_shared<Wake>();
    auto hook = std::make_shared<std::function<void()>>([wake] { wake->signal(); });
    (sources.set_ready_hook(hook), ...);
    size_t winner = 0;
    for (;;) {
      // Read the count before looking: a source that turns ready during the look bumps it, so the
      // wait below returns at once instead of missing that wake-up.
      const uint64_t seen = wake->count();
      const std::array<bool, sizeof...(S)> ready{static_cast<bool>(sources.ready())...};
      if (first_ready(ready, winner)) break;
      wake->wait_past(seen);
    }
    (sources.set_ready_hook(nullptr), ...);
    return winner;
  }

 private:
  struct Wake {
    std::mutex mutex;
    std::condition_variable cv;
    uint64_t wakes = 0;

    void signal() {
      {
        std::lock_guard lock(mutex);
        ++wakes;
      }
      cv.notify_all();
    }
    uint64_t count() {
      std::lock_guard lock(mutex);
      return wakes;
    }
    void wait_past(uint64_t seen) {
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return wakes != seen; });
    }
  };

  template <size_t N>
  bool first_ready(const std::array<bool, N>& ready, size_t& winner) {
    const size_t start = std::uniform_int_distribution<size_t>(0, N - 1)(random_);
    for (size_t k = 0; k < N; ++k) {
      const size_t i = (start + k) % N;
      if (ready[i]) {
        winner = i;
        return true;
      }
    }
    return false;
  }

  std::minstd_rand random_;
};

}  // namespace qa
