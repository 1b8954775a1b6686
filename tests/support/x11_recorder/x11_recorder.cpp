/*
 * Records the input an X server delivers to a full-screen window that holds the keyboard focus.
 * start() opens two connections, creates and maps the window, and launches a thread whose run()
 * loop turns each key, button and motion event into a RecordedEvent appended under the mutex. The
 * test thread's queries read that vector under the same mutex, and the condition variable wakes
 * waiters after every append or marker. flush() sends a numbered ClientMessage over the second
 * connection and waits for the thread to read it back. Destruction writes to an eventfd to stop
 * the thread, joins it, then closes both connections.
 */
#include "support/x11_recorder/x11_recorder.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef Status

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/utf8.h"

namespace qa::test_support {

namespace {

// Turns a keysym into the UTF-8 text it types, or an empty string for keys without a character.
std::string text_of(unsigned long keysym) {
  char32_t c = 0;
  // In these ranges the keysym value is the code point itself, so 0x41 gives "A".
  if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) {
    c = static_cast<char32_t>(keysym);
  } else if (keysym >= 0x01000100 && keysym <= 0x0110FFFF) {
    // Unicode keysyms carry the code point plus 0x01000000, so 0x01000394 gives U+0394.
    c = static_cast<char32_t>(keysym - 0x01000000);
  } else if (keysym == XK_EuroSign) {
    c = U'€';
  } else {
    // Function keys, modifiers and NoSymbol type nothing.
    return {};
  }
  std::string out;
  append_utf8(out, c);
  return out;
}

}  // namespace

struct X11Recorder::Impl {
  ::Display* display = nullptr;  // read by the recording thread only, once started
  ::Display* control = nullptr;  // sends the flush markers, from the test thread
  Window window = 0;
  Atom marker_atom = 0;
  int xkb_event = -1;  // the XKB extension's event code, -1 without XKB
  // An eventfd that the destructor writes to so that run() returns from poll.
  int wake_fd = -1;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<RecordedEvent> events;
  // The highest marker number the thread has read back; flush waits until it reaches its own
  // number, so a later marker also releases an earlier waiter.
  long marker_seen = 0;
  long marker_sent = 0;

  ~Impl() {
    // The write must come first, or run() stays blocked in poll and join never returns; joining
    // before closing the display keeps the thread off a closed connection.
    if (thread.joinable()) {
      uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
      thread.join();
    }
    if (wake_fd >= 0) ::close(wake_fd);
    if (control != nullptr) XCloseDisplay(control);
    if (display != nullptr) {
      if (window != 0) XDestroyWindow(display, window);
      XCloseDisplay(display);
    }
  }

  void record(RecordedEvent event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
    // Wakes flush and wait_until so they re-check their conditions.
    changed.notify_all();
  }

  void handle(XEvent& event) {
    RecordedEvent out;
    switch (event.type) {
      case KeyPress:
      case KeyRelease: {
        out.kind = event.type == KeyPress ? RecordedEvent::Kind::key_press
                                          : RecordedEvent::Kind::key_release;
        char buffer[32];
        KeySym keysym = NoSymbol;
        // Applies the event's modifier state to the client's keymap; the text in buffer is ignored
        // and taken from the keysym instead.
        XLookupString(&event.xkey, buffer, sizeof buffer, &keysym, nullptr);
        out.keycode = event.xkey.keycode;
        out.keysym = keysym;
        // Only presses carry text, so each typed character appears once in typed_text.
        if (event.type == KeyPress) out.text = text_of(keysym);
        out.x = event.xkey.x_root;
        out.y = event.xkey.y_root;
        out.state = event.xkey.state;
        break;
      }
      case ButtonPress:
      case ButtonRelease:
        out.kind = event.type == ButtonPress ? RecordedEvent::Kind::button_press
                                             : RecordedEvent::Kind::button_release;
        out.button = event.xbutton.button;
        out.x = event.xbutton.x_root;
        out.y = event.xbutton.y_root;
        out.state = event.xbutton.state;
        break;
      case MotionNotify:
        out.kind = RecordedEvent::Kind::motion;
        out.x = event.xmotion.x_root;
        out.y = event.xmotion.y_root;
        out.state = event.xmotion.state;
        break;
      case MappingNotify:
        XRefreshKeyboardMapping(&event.xmapping);
        return;
      case ClientMessage:
        if (event.xclient.message_type == marker_atom) {
          std::lock_guard lock(mutex);
          // Stores the number rather than counting, so markers that are lost or merged do not
          // shift the count.
          marker_seen = event.xclient.data.l[0];
          changed.notify_all();
        }
        return;
      default:
        // The map and keyboard notifications selected in start(); Xlib reads the changes here.
        if (event.type == xkb_event) {
          XkbRefreshKeyboardMapping(&reinterpret_cast<XkbEvent*>(&event)->map);
        }
        return;
    }
    record(std::move(out));
  }

  void run() {
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    for (;;) {
      // Xlib may already have read events into its queue, which poll on the socket would no longer
      // report, so the queue is drained before each wait.
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        handle(event);
      }
      // A failed poll, such as one interrupted by a signal, just goes round again.
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
    }
  }
};

Result<std::unique_ptr<X11Recorder>> X11Recorder::start(const std::string& display_name) {
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(display_name.c_str());
  // flush uses this connection from the test thread, so neither thread touches the other's
  // connection.
  impl->control = XOpenDisplay(display_name.c_str());
  if (impl->display == nullptr || impl->control == nullptr) {
    // Returning destroys impl, which closes whichever display did open.
    return fail("recorder: cannot open display " + display_name);
  }
  ::Display* display = impl->display;
  // Xlib reads its keymap at the first key it translates and only then asks the server for the
  // keymap's changes: a keycode bound by the injector between the two (a spare keycode for "ç",
  // say) would go unnoticed for good and its presses read as NoSymbol. Asking first, and reading
  // the keymap once the server has the request, leaves no change unseen.
  int xkb_opcode = 0, xkb_event = 0, xkb_error = 0;
  int xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
  if (XkbQueryExtension(display, &xkb_opcode, &xkb_event, &xkb_error, &xkb_major, &xkb_minor)) {
    XkbSelectEventDetails(display, XkbUseCoreKbd, XkbMapNotify, XkbAllClientInfoMask,
                          XkbAllClientInfoMask);
    XkbSelectEventDetails(display, XkbUseCoreKbd, XkbNewKeyboardNotify,
                          XkbNKN_KeycodesMask | XkbNKN_DeviceIDMask,
                          XkbNKN_KeycodesMask | XkbNKN_DeviceIDMask);
    XSync(display, False);
    int min_keycode = 0, max_keycode = 0;
    XDisplayKeycodes(display, &min_keycode, &max_keycode);
    // Any keycode lookup makes Xlib load its keymap; only that side effect is wanted.
    XkbKeycodeToKeysym(display, static_cast<KeyCode>(min_keycode), 0, 0);
    // Left at -1 otherwise, which no event type equals, so handle's XKB branch never runs.
    impl->xkb_event = xkb_event;
  }
  XWindowAttributes root{};
  XGetWindowAttributes(display, DefaultRootWindow(display), &root);
  XSetWindowAttributes attributes{};
  // Keeps a window manager from reparenting or moving the window.
  attributes.override_redirect = True;
  attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                          PointerMotionMask | StructureNotifyMask;
  impl->window =
      XCreateWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(root.width),
                    static_cast<unsigned>(root.height), 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
  impl->marker_atom = XInternAtom(display, "QA_RECORDER_MARKER", False);
  XMapRaised(display, impl->window);
  XEvent event;
  // Setting focus on a window that is not yet viewable fails, so other structure events are
  // discarded until MapNotify arrives.
  do {
    XWindowEvent(display, impl->window, StructureNotifyMask, &event);
  } while (event.type != MapNotify);
  XSetInputFocus(display, impl->window, RevertToPointerRoot, CurrentTime);
  // The window and its focus are in place before start returns and any input is injected.
  XSync(display, False);
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC);
  if (impl->wake_fd < 0) return std::unexpected(last_os_error());
  Impl* raw = impl.get();
  // The raw pointer stays valid because ~Impl joins the thread before any member is destroyed.
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<X11Recorder>(new X11Recorder(std::move(impl)));
}

X11Recorder::X11Recorder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Recorder::~X11Recorder() = default;

std::vector<RecordedEvent> X11Recorder::events() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy, so the caller can keep it while recording continues.
  return impl_->events;
}

void X11Recorder::clear() {
  std::lock_guard lock(impl_->mutex);
  impl_->events.clear();
}

std::string X11Recorder::typed_text() const {
  std::lock_guard lock(impl_->mutex);
  std::string out;
  for (const auto& event : impl_->events) out += event.text;
  return out;
}

bool X11Recorder::flush(std::chrono::milliseconds timeout) {
  long marker = 0;
  {
    std::lock_guard lock(impl_->mutex);
    // Taking the number under the lock gives concurrent flushes distinct numbers.
    marker = ++impl_->marker_sent;
  }
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = impl_->window;
  event.xclient.message_type = impl_->marker_atom;
  event.xclient.format = 32;
  event.xclient.data.l[0] = marker;
  // With an empty event mask the server delivers the event to the client that created the window,
  // which is the recording connection.
  XSendEvent(impl_->control, impl_->window, False, NoEventMask, &event);
  XSync(impl_->control, False);
  std::unique_lock lock(impl_->mutex);
  // Returns true at once if the marker was already seen; false once the timeout passes.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->marker_seen >= marker; });
}

bool X11Recorder::wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // done runs with the mutex held, so it must not call events() or typed_text(), which would lock
  // it again.
  return impl_->changed.wait_for(lock, timeout, [&] { return done(impl_->events); });
}

std::string describe(const RecordedEvent& event) {
  using Kind = RecordedEvent::Kind;
  switch (event.kind) {
    case Kind::key_press:
    case Kind::key_release:
      return fmt::format("{} {} {}", event.kind == Kind::key_press ? "key_press" : "key_release",
                         event.keycode, event.text);
    case Kind::button_press:
    case Kind::button_release:
      return fmt::format("{} {} at {},{}",
                         event.kind == Kind::button_press ? "button_press" : "button_release",
                         event.button, event.x, event.y);
    case Kind::motion:
      return fmt::format("motion {},{}", event.x, event.y);
  }
  // Reached only for a kind outside the enumeration.
  return {};
}

}  // namespace qa::test_support
