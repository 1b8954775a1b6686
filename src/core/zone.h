#pragma once

#include <cstdint>
#include <mutex>

namespace qa {

// The selected screen's rectangle in global display coordinates. Here rather than beside the
// screen list because the input thread places the pointer with it and needs nothing else of the
// screens.
struct Zone {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const Zone&, const Zone&) = default;
};

// The zone behind its lock. The lock is held only to copy or replace the four values, which
// cannot fail, so it is never left behind by a failing holder.
class SharedZone {
 public:
  explicit SharedZone(Zone zone) : zone_(zone) {}
  Zone load() const {
    std::lock_guard lock(mutex_);
    return zone_;
  }
  void store(Zone zone) {
    std::lock_guard lock(mutex_);
    zone_ = zone;
  }

 private:
  mutable std::mutex mutex_;
  Zone zone_;
};

}  // namespace qa
