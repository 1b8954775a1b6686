#pragma once

// One Xlib connection with its own error trap. Xlib's default error handler ends the process and
// the global handler is shared with (and reset by) other libraries such as the window's toolkit,
// so each connection catches its errors through a per-display extension hook instead.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/x11/xlib.h"

namespace qa::platform::x11 {

// Whether a connection broke, shared by connections that stand or fall together.
using SharedLoss = std::shared_ptr<std::atomic<bool>>;

class XConnection {
 public:
  // name: an X display name, or empty for $DISPLAY. With `loss`, the connection counts as lost as
  // soon as any connection sharing it breaks.
  static Result<std::unique_ptr<XConnection>> open(const std::string& name, SharedLoss loss = {});
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  ::Display* get() const { return display_; }
  ::Window root() const { return DefaultRootWindow(display_); }
  std::string name() const { return DisplayString(display_); }

  // Waits until the server has handled every request sent so far, drops the events that piled up
  // (nobody reads them on these connections) and reports the first X error since the last call.
  Status sync(std::string_view what);
  // Drops the events already read (keymap changes reach every client), without a round trip.
  void discard_events();
  // Forgets a recorded error without a round trip (after an expected failure).
  void clear_error();

  // Whether the connection to the server broke; every call on it then fails at once.
  bool lost() const { return lost_->load(); }
  Error lost_error() const;

  // Called by the extension hook; records the first error only.
  void record_error(unsigned char code, unsigned char major, unsigned char minor);

 private:
  explicit XConnection(::Display* display) : display_(display) {}
  Status install_trap();

  ::Display* display_;
  std::mutex mutex_;
  struct Recorded {
    unsigned char code, major, minor;
  };
  std::optional<Recorded> error_;
  SharedLoss lost_;
};

}  // namespace qa::platform::x11
