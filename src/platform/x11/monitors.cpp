#include "platform/x11/monitors.h"

#include <algorithm>
#include <memory>

#include "platform/x11/edid.h"
#include "platform/x11/xlib.h"

namespace qa::platform::x11 {

namespace {

struct MonitorsDeleter {
  void operator()(XRRMonitorInfo* p) const {
    if (p != nullptr) XRRFreeMonitors(p);
  }
};

bool has_monitor_support(::Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base)) return false;
  if (!XRRQueryVersion(display, &major, &minor)) return false;
  return major > 1 || (major == 1 && minor >= 5);
}

std::optional<std::string> output_edid_name(XConnection& connection, RROutput output) {
  ::Display* display = connection.get();
  Atom edid_atom = XInternAtom(display, RR_PROPERTY_RANDR_EDID, True);
  if (edid_atom == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* raw = nullptr;
  int status = XRRGetOutputProperty(display, output, edid_atom, 0, 256, False, False,
                                    AnyPropertyType, &type, &format, &count, &remaining, &raw);
  std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
  // An output that vanished since the listing: no name, not a failure.
  connection.clear_error();
  if (status != Success || data == nullptr || format != 8) return std::nullopt;
  return edid_monitor_name({data.get(), count});
}

std::optional<std::string> atom_name(::Display* display, Atom atom) {
  std::unique_ptr<char, XFreeDeleter> name(XGetAtomName(display, atom));
  if (name == nullptr || *name == '\0') return std::nullopt;
  return std::string(name.get());
}

Result<std::vector<Display>> root_as_display(XConnection& connection) {
  XWindowAttributes root{};
  if (!XGetWindowAttributes(connection.get(), connection.root(), &root)) {
    return fail("cannot read the size of the X screen");
  }
  Display only;
  only.bounds = {0, 0, static_cast<double>(root.width), static_cast<double>(root.height)};
  only.is_main = true;
  return std::vector<Display>{only};
}

}  // namespace

Result<std::optional<Rect>> monitor_bounds(XConnection& connection, uint32_t id) {
  ::Display* display = connection.get();
  if (!has_monitor_support(display)) {
    auto only = root_as_display(connection);
    if (!only) return std::unexpected(only.error());
    if (only->front().id != id) return std::optional<Rect>{};
    return only->front().bounds;
  }
  int count = 0;
  std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> monitors(
      XRRGetMonitors(display, connection.root(), True, &count));
  // The reply came back, so the server has handled everything before it: only a missing reply
  // needs the round trip that tells why.
  if (monitors == nullptr && count != 0) {
    if (auto synced = connection.sync("listing the RandR monitors"); !synced) {
      return std::unexpected(synced.error());
    }
    return fail("the RandR monitors cannot be read");
  }
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& monitor = monitors.get()[i];
    if (static_cast<uint32_t>(monitor.name) != id) continue;
    return Rect{static_cast<double>(monitor.x), static_cast<double>(monitor.y),
                static_cast<double>(monitor.width), static_cast<double>(monitor.height)};
  }
  return std::optional<Rect>{};
}

Result<std::vector<Display>> list_monitors(XConnection& connection, size_t max_count) {
  ::Display* display = connection.get();
  if (!has_monitor_support(display)) {
    auto only = root_as_display(connection);
    if (only && only->size() > max_count) only->resize(max_count);
    return only;
  }
  int count = 0;
  std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> monitors(
      XRRGetMonitors(display, connection.root(), True, &count));
  if (auto synced = connection.sync("listing the RandR monitors"); !synced) {
    return std::unexpected(synced.error());
  }
  std::vector<Display> out;
  for (int i = 0; i < count && out.size() < max_count; ++i) {
    const XRRMonitorInfo& monitor = monitors.get()[i];
    Display entry;
    entry.id = static_cast<uint32_t>(monitor.name);
    entry.bounds = {static_cast<double>(monitor.x), static_cast<double>(monitor.y),
                    static_cast<double>(monitor.width), static_cast<double>(monitor.height)};
    entry.is_main = monitor.primary != 0;
    if (monitor.noutput > 0) entry.friendly_name = output_edid_name(connection, monitor.outputs[0]);
    if (!entry.friendly_name) entry.friendly_name = atom_name(display, monitor.name);
    out.push_back(std::move(entry));
  }
  // Without a primary monitor (a plain X server sets none), the monitor at the origin of the root
  // window stands for the main display, as the main display holds the origin of the global space.
  const bool has_main =
      std::any_of(out.begin(), out.end(), [](const Display& d) { return d.is_main; });
  if (!has_main) {
    auto at_origin = std::find_if(out.begin(), out.end(), [](const Display& d) {
      return d.bounds.x == 0 && d.bounds.y == 0;
    });
    if (at_origin != out.end()) at_origin->is_main = true;
  }
  return out;
}

}  // namespace qa::platform::x11
