#pragma once

#include <memory>
#include <span>

#include "core/error.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/xlib.h"

namespace qa::platform::x11 {

// Follows what the X server draws on the root window (DAMAGE), so that a capture can read again
// only what changed since the previous one. Owns the damage object and the region it is read
// through; both belong to the connection, which must outlive the tracker.
class DamageTracker {
 public:
  // None when the server lacks DAMAGE or XFixes 2: captures then read everything.
  static std::unique_ptr<DamageTracker> create(XConnection& connection);
  ~DamageTracker();
  DamageTracker(const DamageTracker&) = delete;
  DamageTracker& operator=(const DamageTracker&) = delete;

  // What was drawn since the previous call (or reset), in root coordinates; starts afresh. Call
  // before reading the pixels: drawing that lands in between is read now and reported again
  // next time, never lost. The rectangles stay valid until the next call: Xlib's own array, not
  // a copy of it per picture.
  Result<std::span<const XRectangle>> take();
  // Starts afresh without reading, before a capture that reads everything.
  void reset();

 private:
  DamageTracker(XConnection& connection, Damage damage, XserverRegion region)
      : connection_(connection), damage_(damage), region_(region) {}

  XConnection& connection_;
  Damage damage_;
  XserverRegion region_;
  std::unique_ptr<XRectangle, XFreeDeleter> taken_;
};

}  // namespace qa::platform::x11
