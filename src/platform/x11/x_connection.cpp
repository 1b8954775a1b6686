#include "platform/x11/x_connection.h"

// The private header gives the extension hooks. It needs Xlib's Status macro back for a moment
// and defines min and max as macros.
#define Status int
#include <X11/Xlibint.h>
#undef Status
#undef min
#undef max

#include <fmt/format.h>

#include "platform/x11/connection_loss.h"

namespace qa::platform::x11 {

namespace {

// Both are called by Xlib with the display's lock held: no Xlib call inside.
int error_hook(::Display* display, xError* error, XExtCodes* codes, int* /*ret_code*/) {
  XEDataObject object;
  object.display = display;
  XExtData* data = XFindOnExtensionList(XEHeadOfExtensionList(object), codes->extension);
  if (data == nullptr) return 0;  // not ours: let Xlib's handler see it
  reinterpret_cast<XConnection*>(data->private_data)
      ->record_error(error->errorCode, error->majorCode,
                     static_cast<unsigned char>(error->minorCode));
  return 1;
}

int keep_private(XExtData* /*data*/) {
  return 0;
}  // the XConnection owns itself

}  // namespace

Result<std::unique_ptr<XConnection>> XConnection::open(const std::string& name, SharedLoss loss) {
  ::Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (display == nullptr) {
    return fail(fmt::format("cannot open X display \"{}\"",
                            name.empty() ? XDisplayName(nullptr) : name.c_str()));
  }
  std::unique_ptr<XConnection> connection(new XConnection(display));
  connection->lost_ = loss ? std::move(loss) : std::make_shared<std::atomic<bool>>(false);
  watch_connection_loss(display, *connection->lost_);
  if (auto trapped = connection->install_trap(); !trapped) return std::unexpected(trapped.error());
  return connection;
}

Status XConnection::install_trap() {
  XExtCodes* codes = XAddExtension(display_);
  if (codes == nullptr) return fail("cannot register the X error hook");
  auto* data = static_cast<XExtData*>(Xcalloc(1, sizeof(XExtData)));
  if (data == nullptr) return fail("cannot register the X error hook");
  data->number = codes->extension;
  data->free_private = keep_private;
  data->private_data = reinterpret_cast<XPointer>(this);
  XEDataObject object;
  object.display = display_;
  XAddToExtensionList(XEHeadOfExtensionList(object), data);
  XESetError(display_, codes->extension, error_hook);
  return {};
}

XConnection::~XConnection() {
  XCloseDisplay(display_);
}

void XConnection::record_error(unsigned char code, unsigned char major, unsigned char minor) {
  std::lock_guard lock(mutex_);
  if (!error_) error_ = Recorded{code, major, minor};
}

void XConnection::clear_error() {
  std::lock_guard lock(mutex_);
  error_.reset();
}

void XConnection::discard_events() {
  while (XEventsQueued(display_, QueuedAlready) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
  }
}

Error XConnection::lost_error() const {
  return Error(fmt::format("connection to the X server \"{}\" lost", DisplayString(display_)));
}

Status XConnection::sync(std::string_view what) {
  XSync(display_, False);
  if (lost()) return std::unexpected(lost_error());
  discard_events();
  std::optional<Recorded> error;
  {
    std::lock_guard lock(mutex_);
    error.swap(error_);
  }
  if (!error) return {};
  char text[256] = {};
  XGetErrorText(display_, error->code, text, sizeof text);
  return fail(fmt::format("{}: {} (request {}.{})", what, text, error->major, error->minor));
}

}  // namespace qa::platform::x11
