#include "platform/x11/spare_keycodes.h"

#include <algorithm>
#include <utility>

namespace qa::platform::x11 {

SpareKeycodes::SpareKeycodes(std::vector<KeyCode> keycodes) {
  for (KeyCode keycode : keycodes) slots_.push_back(Slot{keycode});
}

std::optional<SpareKeycodes::Choice> SpareKeycodes::choose(KeySym keysym) const {
  const Slot* best = nullptr;
  for (const Slot& slot : slots_) {
    if (slot.keysym == keysym) return Choice{slot.keycode, false, slot.last_use};
    if (slot.held > 0) continue;
    // Never-used slots have the epoch as last use, so they go first.
    if (best == nullptr || slot.last_use < best->last_use) best = &slot;
  }
  if (best == nullptr) return std::nullopt;
  return Choice{best->keycode, true, best->last_use};
}

void SpareKeycodes::use(KeyCode keycode, KeySym keysym, Clock::time_point now) {
  if (Slot* slot = find(keycode)) {
    slot->keysym = keysym;
    slot->last_use = now;
  }
}

void SpareKeycodes::hold(KeyCode keycode) {
  if (Slot* slot = find(keycode)) ++slot->held;
}

void SpareKeycodes::release(KeyCode keycode) {
  if (Slot* slot = find(keycode); slot != nullptr && slot->held > 0) --slot->held;
}

bool SpareKeycodes::owns(KeyCode keycode) const {
  return find(keycode) != nullptr;
}

std::vector<SpareKeycodes::KeyCode> SpareKeycodes::bound() const {
  std::vector<KeyCode> out;
  for (const Slot& slot : slots_) {
    if (slot.keysym != kNoSymbol) out.push_back(slot.keycode);
  }
  return out;
}

std::optional<SpareKeycodes::Clock::time_point> SpareKeycodes::last_use() const {
  std::optional<Clock::time_point> out;
  for (const Slot& slot : slots_) {
    if (slot.keysym != kNoSymbol && (!out || slot.last_use > *out)) out = slot.last_use;
  }
  return out;
}

const SpareKeycodes::Slot* SpareKeycodes::find(KeyCode keycode) const {
  auto it = std::find_if(slots_.begin(), slots_.end(),
                         [&](const Slot& s) { return s.keycode == keycode; });
  return it == slots_.end() ? nullptr : &*it;
}

SpareKeycodes::Slot* SpareKeycodes::find(KeyCode keycode) {
  return const_cast<Slot*>(std::as_const(*this).find(keycode));
}

}  // namespace qa::platform::x11
