#include "platform/x11/damage_tracker.h"

namespace qa::platform::x11 {

std::unique_ptr<DamageTracker> DamageTracker::create(XConnection& connection) {
  ::Display* display = connection.get();
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(display, &event_base, &error_base) ||
      !XFixesQueryExtension(display, &event_base, &error_base)) {
    return nullptr;
  }
  // Both extensions want the version agreed before any other request.
  int major = 0, minor = 0;
  if (!XDamageQueryVersion(display, &major, &minor) || major < 1) return nullptr;
  if (!XFixesQueryVersion(display, &major, &minor) || major < 2) return nullptr;
  // Reported as "non-empty" only: the events are never read, one per capture at most piles up.
  Damage damage = XDamageCreate(display, connection.root(), XDamageReportNonEmpty);
  XserverRegion region = XFixesCreateRegion(display, nullptr, 0);
  if (!connection.sync("creating the damage tracker")) {
    if (damage != None) XDamageDestroy(display, damage);
    if (region != None) XFixesDestroyRegion(display, region);
    connection.clear_error();
    return nullptr;
  }
  return std::unique_ptr<DamageTracker>(new DamageTracker(connection, damage, region));
}

DamageTracker::~DamageTracker() {
  XDamageDestroy(connection_.get(), damage_);
  XFixesDestroyRegion(connection_.get(), region_);
  XFlush(connection_.get());
}

Result<std::span<const XRectangle>> DamageTracker::take() {
  ::Display* display = connection_.get();
  XDamageSubtract(display, damage_, None, region_);
  int count = 0;
  taken_.reset(XFixesFetchRegion(display, region_, &count));
  if (taken_ == nullptr && count != 0) {
    if (auto synced = connection_.sync("reading the damaged region"); !synced) {
      return std::unexpected(synced.error());
    }
    return fail("the damaged region cannot be read");
  }
  return std::span<const XRectangle>(taken_.get(), taken_ ? static_cast<size_t>(count) : 0);
}

void DamageTracker::reset() {
  XDamageSubtract(connection_.get(), damage_, None, None);
}

}  // namespace qa::platform::x11
