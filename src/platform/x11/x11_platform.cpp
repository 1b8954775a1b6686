#include "platform/x11/x11_platform.h"

#include <mutex>

#include "platform/x11/monitors.h"
#include "platform/x11/shm_capturer.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/xlib.h"
#include "platform/x11/xtest_injector.h"

namespace qa::platform {

namespace x11 {

namespace {

class X11Platform : public Platform {
 public:
  explicit X11Platform(std::unique_ptr<XConnection> connection)
      : connection_(std::move(connection)), display_name_(connection_->name()) {}

  std::string os_name() const override { return "linux"; }

  Result<std::vector<Display>> active_displays(size_t max_count) override {
    std::lock_guard lock(mutex_);
    return list_monitors(*connection_, max_count);
  }

  Result<std::optional<Rect>> display_bounds(uint32_t id) override {
    std::lock_guard lock(mutex_);
    return monitor_bounds(*connection_, id);
  }

  Result<std::unique_ptr<ScreenCapturer>> open_capturer() override {
    return open_shm_capturer(display_name_, session_loss());
  }

  Result<std::unique_ptr<InputInjector>> open_injector() override {
    return open_xtest_injector(display_name_, session_loss());
  }

  // X has no privacy permissions: capture counts as granted when the screen can be read, input
  // control when the server offers XTest.
  bool screen_capture_granted() override {
    std::lock_guard lock(mutex_);
    return can_capture(*connection_);
  }
  bool request_screen_capture() override { return screen_capture_granted(); }
  bool input_control_granted() override {
    std::lock_guard lock(mutex_);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    return XTestQueryExtension(connection_->get(), &event_base, &error_base, &major, &minor);
  }

 private:
  // Calls on the shared connection come from several threads; one at a time keeps the error
  // trap's report attached to the request that caused it.
  std::mutex mutex_;
  // The capture and the input of a session share one loss: when either connection breaks, the
  // capture fails and ends the session, as the technician can no longer see or no longer control.
  // A session opens both; a new loss is started once the last one has happened.
  SharedLoss session_loss() {
    std::lock_guard lock(mutex_);
    if (!session_loss_ || session_loss_->load()) {
      session_loss_ = std::make_shared<std::atomic<bool>>(false);
    }
    return session_loss_;
  }

  std::unique_ptr<XConnection> connection_;
  std::string display_name_;
  SharedLoss session_loss_;
};

}  // namespace

Result<std::shared_ptr<Platform>> open_x11_platform(const std::string& display_name) {
  // The capture, input and window threads each use Xlib; libX11 1.8 already does this at load,
  // older ones need it before the first connection.
  static std::once_flag threads_ready;
  std::call_once(threads_ready, [] { XInitThreads(); });
  auto connection = XConnection::open(display_name);
  if (!connection) return std::unexpected(connection.error());
  return std::make_shared<X11Platform>(std::move(*connection));
}

}  // namespace x11

Result<std::shared_ptr<Platform>> open_system_platform() {
  return x11::open_x11_platform({});
}

}  // namespace qa::platform
