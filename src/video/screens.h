#pragma once

// The machine's screens as offered to the technician, in one fixed order, and the screen
// selection that a session shares between its channel tasks, capture thread and input thread,
// with the one way to change it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json_writer.h"
#include "core/zone.h"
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

// The screen selection of one session. Copies share the same objects. Only switch_to and
// undo_switch change it: each holds `switching` from its listing to its last store, so that
// switches arriving at once on two channels, or a switch and the capture thread's undo, leave zone
// and selected from the same one.
struct ScreenState {
  std::shared_ptr<std::atomic<uint64_t>> selected;
  std::shared_ptr<SharedZone> zone;
  std::shared_ptr<std::mutex> switching;

  // selected = the screen's index, zone = its rectangle.
  static ScreenState starting_with(const ScreenInfo& screen);
  uint64_t selected_index() const { return selected->load(std::memory_order_relaxed); }

  // Switches to the listed screen with this index, zone first, then selected (the capture thread
  // follows selected, so input is never aimed at a screen the video has not reached). Returns the
  // listing it switched by, nothing when no listed screen has the index (nothing changes then),
  // or the error of the listing.
  Result<std::optional<std::vector<ScreenInfo>>> switch_to(platform::Platform& platform,
                                                           uint64_t index) const;

  // The capture could not follow the switch to `failed`: input must land on the screen still being
  // shown (display `shown_display`, at `shown_index` when it was opened), so both go back to it,
  // zone first as in a switch. A switch that arrived meanwhile is left alone: the capture follows
  // it next. When the shown display is no longer listed only selected goes back.
  void undo_switch(platform::Platform& platform, uint64_t failed, uint64_t shown_index,
                   uint32_t shown_display) const;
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
