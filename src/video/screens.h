#pragma once

// The machine's screens as offered to the technician, in one fixed order, and the screen
// selection that a session shares between its channel tasks, capture thread and input thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json_writer.h"
#include "platform/platform.h"

namespace qa {

// Displays beyond this many are never offered.
inline constexpr size_t kMaxScreens = 16;

struct ScreenInfo {
  uint64_t index = 0;  // position in the sorted display list
  std::string name;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
  bool primary = false;

  Json to_json() const;
  friend bool operator==(const ScreenInfo&, const ScreenInfo&) = default;
};

// The selected screen's rectangle in global display coordinates.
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
  // Held by a screen switch from its listing to its last store, so that switches arriving at once
  // on two channels leave zone and selected from the same switch.
  std::unique_lock<std::mutex> begin_switch() { return std::unique_lock(switch_mutex_); }

 private:
  mutable std::mutex mutex_;
  Zone zone_;
  std::mutex switch_mutex_;
};

// The screen selection of one session. Copies share the same two objects.
struct ScreenState {
  std::shared_ptr<std::atomic<uint64_t>> selected;
  std::shared_ptr<SharedZone> zone;

  // selected = the screen's index, zone = its rectangle.
  static ScreenState starting_with(const ScreenInfo& screen);
  uint64_t selected_index() const { return selected->load(std::memory_order_relaxed); }
};

Zone zone_of(const ScreenInfo& screen);

// The active displays (at most kMaxScreens) in screen order: by the origin's x, then y, both cut
// to 32-bit integers; displays with equal origins keep the system's order.
Result<std::vector<platform::Display>> sorted_displays(platform::Platform& platform);

// One ScreenInfo per display, in screen order; an empty list when there is no display.
Result<std::vector<ScreenInfo>> list_screens(platform::Platform& platform);

// The ScreenInfo of a display at position `position` of the sorted list.
ScreenInfo list_screens_step(const platform::Display& display, uint64_t position);

}  // namespace qa
