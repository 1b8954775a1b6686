/*
 * Lists the machine's displays as ScreenInfo in a fixed screen order and keeps a session's shared
 * selection of index and zone consistent. sorted_displays takes at most kMaxScreens active
 * displays and orders them by origin; list_screens turns each one into a ScreenInfo through
 * list_screens_step, whose position becomes the index. switch_to and undo_switch both take the
 * switching mutex before storing, and each stores the zone before the index.
 */
#include "video/screens.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/saturating_cast.h"

namespace qa {

Json ScreenInfo::to_json() const {
  Json out = Json::object();
  out["index"] = index;
  out["name"] = name;
  out["width"] = width;
  out["height"] = height;
  out["x"] = x;
  out["y"] = y;
  out["primary"] = primary;
  return out;
}

Zone zone_of(const ScreenInfo& screen) {
  return Zone{screen.x, screen.y, screen.width, screen.height};
}

ScreenState ScreenState::starting_with(const ScreenInfo& screen) {
  // Three separately allocated shared objects, so every copy of the state sees the same selection,
  // zone and lock.
  return ScreenState{std::make_shared<std::atomic<uint64_t>>(screen.index),
                     std::make_shared<SharedZone>(zone_of(screen)), std::make_shared<std::mutex>()};
}

Result<std::optional<std::vector<ScreenInfo>>> ScreenState::switch_to(platform::Platform& platform,
                                                                      uint64_t index) const {
  std::lock_guard in_switch(*switching);
  auto screens = list_screens(platform);
  if (!screens) return std::unexpected(screens.error());
  // An index past the listing is not an error: the result is an empty optional and nothing is
  // stored.
  if (index >= screens->size()) return std::optional<std::vector<ScreenInfo>>();
  zone->store(zone_of((*screens)[index]));
  selected->store(index, std::memory_order_relaxed);
  return std::optional(std::move(*screens));
}

namespace {

// Looked up by identifier in the system's order: the sorted position may have moved since.
Result<platform::Display> display_with_id(platform::Platform& platform, uint32_t id) {
  auto displays = platform.active_displays(kMaxScreens);
  if (!displays) return std::unexpected(displays.error());
  for (const platform::Display& display : *displays) {
    if (display.id == id) return display;
  }
  return fail("écran introuvable");
}

}  // namespace

void ScreenState::undo_switch(platform::Platform& platform, uint64_t failed, uint64_t shown_index,
                              uint32_t shown_display) const {
  // The display lookup runs before the lock is taken; only the comparison and the stores happen
  // under it.
  auto display = display_with_id(platform, shown_display);
  std::lock_guard in_switch(*switching);
  // A different value means a later switch has already replaced the failed one, so the state stays
  // as that switch left it.
  if (selected_index() != failed) return;
  // The zone is rebuilt from the display's current bounds, paired with the index it had when it
  // was opened.
  if (display) zone->store(zone_of(list_screens_step(*display, shown_index)));
  selected->store(shown_index, std::memory_order_relaxed);
}

Result<std::vector<platform::Display>> sorted_displays(platform::Platform& platform) {
  auto displays = platform.active_displays(kMaxScreens);
  if (!displays) return displays;
  // Trims the list in case the platform returns more displays than it was asked for.
  if (displays->size() > kMaxScreens) displays->resize(kMaxScreens);
  // Example: origins (0,0), (-1920,0) and (1920,0) sort as -1920, 0, 1920; two displays at the
  // same origin keep the order the platform gave.
  std::stable_sort(displays->begin(), displays->end(),
                   [](const platform::Display& a, const platform::Display& b) {
                     auto key = [](const platform::Display& d) {
                       return std::pair{saturating_i32(d.bounds.x), saturating_i32(d.bounds.y)};
                     };
                     return key(a) < key(b);
                   });
  return displays;
}

ScreenInfo list_screens_step(const platform::Display& display, uint64_t position) {
  ScreenInfo info;
  info.index = position;
  // Without a friendly name, display id 7 is listed as "Unknown Monitor 7".
  info.name = display.friendly_name ? *display.friendly_name
                                    : fmt::format("Unknown Monitor {}", display.id);
  info.width = saturating_u32(display.bounds.width);
  info.height = saturating_u32(display.bounds.height);
  info.x = saturating_i32(display.bounds.x);
  info.y = saturating_i32(display.bounds.y);
  info.primary = display.is_main;
  return info;
}

Result<std::vector<ScreenInfo>> list_screens(platform::Platform& platform) {
  auto displays = sorted_displays(platform);
  if (!displays) return std::unexpected(displays.error());
  std::vector<ScreenInfo> screens;
  screens.reserve(displays->size());
  for (size_t i = 0; i < displays->size(); ++i) {
    screens.push_back(list_screens_step((*displays)[i], i));
  }
  return screens;
}

}  // namespace qa
