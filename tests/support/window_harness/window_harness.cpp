/*
 * Drives the application's real window from a second thread. WindowHarness starts a private Xvfb
 * and points the environment at it, and run() keeps the UI loop on the calling thread while a
 * script acts through a WindowSession. The session reads the layout from the rects file that the
 * UI rewrites each frame, acts through xdotool and xclip, and opens its own Xlib connections for
 * screenshots and closing. The shared window_gone flag, set once run_ui returns, ends every wait
 * early and stops the closing loop.
 */
#include "support/window_harness/window_harness.h"

#include <fmt/format.h>
#include <stb_image_write.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/temp_folder/temp_folder.h"

// Xlib last: it defines Status as a macro.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace qa::test_support {
namespace {

// Lets a unique_ptr close the connection, so every early return still releases it.
struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

Result<DisplayHandle> open_display(const std::string& name) {
  DisplayHandle display(XOpenDisplay(name.c_str()));
  if (!display) return fail(fmt::format("cannot open display {}", name));
  return display;
}

// Runs `use` with the server grabbed, only if the window still exists: the window may close at any
// moment, and an X error on a vanished window would end the whole test process (Xlib's default
// handler; GLFW resets any other).
Status with_live_window(Display* display, Window window, const std::function<Status()>& use) {
  // The grab keeps other clients from destroying the window between the check and use().
  XGrabServer(display);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  bool alive = false;
  // Only top-level windows, the direct children of the root, are searched, and a failed query
  // counts as gone.
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    alive = std::find(children, children + count, window) != children + count;
    XFree(children);
  }
  Status result = alive ? use() : fail("the window is gone");
  XUngrabServer(display);
  // XSync makes the ungrab reach the server before the result is returned.
  XSync(display, False);
  return result;
}

Status command_status(const Result<CommandOutput>& out, std::string_view what) {
  // A command that could not run keeps its own error, labelled with what; one that ran but exited
  // non-zero becomes a new failure.
  if (!out) return std::unexpected(out.error().context(std::string(what)));
  if (out->exit_status != 0) {
    return fail(fmt::format("{} exited with status {}", what, out->exit_status));
  }
  return {};
}

}  // namespace

std::vector<WidgetRect> parse_widget_rects(std::string_view text) {
  std::vector<WidgetRect> rects;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    // The four numbers are the last four words; the label is everything before them.
    size_t end = line.size();
    int numbers[4];
    bool ok = true;
    // Example: "Save file 10 20 110 40" gives the label "Save file" and x0, y0, x1, y1 = 10, 20,
    // 110, 40. Lines with fewer than four spaces, or with a word stoi rejects, are skipped.
    for (int i = 3; i >= 0 && ok; --i) {
      size_t space = line.rfind(' ', end - 1);
      if (space == std::string::npos) {
        ok = false;
        break;
      }
      try {
        numbers[i] = std::stoi(line.substr(space + 1, end - space - 1));
      } catch (...) {
        ok = false;
      }
      end = space;
    }
    if (!ok) continue;
    rects.push_back({line.substr(0, end), numbers[0], numbers[1], numbers[2], numbers[3]});
  }
  return rects;
}

Pixel Screenshot::at(int screen_x, int screen_y) const {
  int x = screen_x - origin_x;
  int y = screen_y - origin_y;
  // A point outside the captured area gives a default black Pixel instead of reading out of range.
  if (x < 0 || y < 0 || x >= width || y >= height) return {};
  return pixels[static_cast<size_t>(y) * width + x];
}

size_t Screenshot::count(const WidgetRect& area, const std::function<bool(Pixel)>& match) const {
  size_t n = 0;
  // The rectangle is half-open, so x1 and y1 are excluded, and any part off the screenshot reaches
  // match as black.
  for (int y = area.y0; y < area.y1; ++y) {
    for (int x = area.x0; x < area.x1; ++x) {
      if (match(at(x, y))) ++n;
    }
  }
  return n;
}

Status Screenshot::save_png(const std::string& path) const {
  // stb takes three bytes per Pixel and width * 3 bytes per row.
  if (stbi_write_png(path.c_str(), width, height, 3, pixels.data(), width * 3) == 0) {
    return fail(fmt::format("cannot write {}", path));
  }
  return {};
}

Result<std::unique_ptr<WindowHarness>> WindowHarness::start() {
  // The screen is 800 by 600, and park_pointer derives the far corner from this size.
  auto xvfb = Xvfb::start(800, 600);
  if (!xvfb) return std::unexpected(xvfb.error());
  std::string dir_template = (std::filesystem::temp_directory_path() / "qa-window-XXXXXX").string();
  if (!mkdtemp(dir_template.data())) return std::unexpected(last_os_error());
  // The rects file is only a path inside the new folder until the UI writes it.
  // LIBGL_ALWAYS_SOFTWARE asks Mesa to render in software.
  std::string rects_path = dir_template + "/rects";
  ::setenv("DISPLAY", (*xvfb)->display().c_str(), 1);
  ::setenv("QUORVELLAN_UI_RECTS", rects_path.c_str(), 1);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);

  return std::unique_ptr<WindowHarness>(new WindowHarness(std::move(*xvfb), rects_path));
}

Status WindowHarness::run(std::shared_ptr<UiShared> shared,
                          std::shared_ptr<platform::Platform> platform,
                          const std::function<void(WindowSession&)>& script, ui::AgentBody agent) {
  // Removing the previous run's file keeps widgets() from seeing stale frames before the window
  // draws.
  std::remove(rects_path_.c_str());
  std::atomic<bool> window_gone{false};
  // The driver captures window_gone and this harness by reference; both outlive it because it is
  // joined before run returns.
  std::thread driver([&] {
    WindowSession session(*this, window_gone);
    script(session);
    // Close until the window is gone: the first request may come before the window exists.
    while (!window_gone.load()) {
      (void)session.close();
      // Waits up to 500 ms between close attempts, in 10 ms steps, stopping as soon as run_ui has
      // returned.
      for (int i = 0; i < 50 && !window_gone.load(); ++i) std::this_thread::sleep_for(10ms);
    }
  });
  // run_ui is always given an agent body; the default one returns at once.
  if (!agent) agent = [](std::shared_ptr<UiShared>) {};
  ui::WindowSetup setup{
      .agent_body = std::move(agent),
      .open_platform = [platform]() -> Result<std::shared_ptr<platform::Platform>> {
        return platform;
      }};
  Status result = ui::run_ui(shared, shared, std::move(setup));
  // The window is marked gone only after run_ui returns, which ends the driver's waits and its
  // close loop.
  window_gone.store(true);
  driver.join();
  return result;
}

std::vector<WidgetRect> WindowSession::widgets() const {
  // A missing file reads as empty text, so this gives no widgets before the first frame.
  return parse_widget_rects(test::read_file(harness_.rects_path()));
}

Result<WidgetRect> WindowSession::wait_for(std::string_view label,
                                           std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The do/while checks at least once, even with a zero timeout or a window already gone.
  do {
    for (auto& widget : widgets()) {
      if (widget.label == label) return widget;
    }
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline && !window_gone_.load());
  return fail(fmt::format("no widget \"{}\" in the window", label));
}

Status WindowSession::wait_until_gone(std::string_view label,
                                      std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    auto current = widgets();
    // An empty list does not count, because the file may not exist yet: the widget's absence
    // counts only in a frame that lists other widgets.
    if (!current.empty() && std::none_of(current.begin(), current.end(),
                                         [&](const WidgetRect& w) { return w.label == label; })) {
      return {};
    }
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline && !window_gone_.load());
  return fail(fmt::format("the widget \"{}\" stays in the window", label));
}

uint64_t WindowSession::frame_marker() const {
  struct stat st {};
  // Without the file this gives 0. The inode is shifted into the high bits and the nanosecond
  // mtime is XORed in, so replacing or rewriting the file changes the value.
  if (::stat(harness_.rects_path().c_str(), &st) != 0) return 0;
  return (static_cast<uint64_t>(st.st_ino) << 32) ^
         static_cast<uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ull ^
         static_cast<uint64_t>(st.st_mtim.tv_nsec);
}

Status WindowSession::move_to(int x, int y) const {
  // xdotool's --sync waits for the pointer to move, which it never does when it is there already.
  auto where = harness_.xvfb().run({"xdotool", "getmouselocation", "--shell"});
  // getmouselocation --shell prints lines such as X=12 and Y=34; if the query fails, the move is
  // attempted anyway.
  if (where && where->out.find(fmt::format("X={}\nY={}\n", x, y)) != std::string::npos) return {};
  return command_status(
      harness_.xvfb().run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}),
      "xdotool mousemove");
}

Status WindowSession::park_pointer() const {
  // The bottom-right screen pixel, which is 799,599 on the 800 by 600 Xvfb.
  auto moved = move_to(static_cast<int>(harness_.xvfb().width()) - 1,
                       static_cast<int>(harness_.xvfb().height()) - 1);
  if (!moved) return moved;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  uint64_t marker = frame_marker();
  auto stable_since = std::chrono::steady_clock::now();
  // Succeeds once the frame marker has held still for 300 ms, and gives up after 5 s.
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    uint64_t now_marker = frame_marker();
    if (now_marker != marker) {
      marker = now_marker;
      stable_since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - stable_since >= 300ms) {
      return {};
    }
  }
  return fail("the window keeps drawing");
}

Status WindowSession::click(const WidgetRect& widget) const {
  auto moved = move_to(widget.centre_x(), widget.centre_y());
  if (!moved) return moved;
  // Button 1 is pressed and released at the pointer position that move_to just set.
  return command_status(harness_.xvfb().run({"xdotool", "click", "1"}), "xdotool click");
}

Status WindowSession::keys(const std::vector<std::string>& keys) const {
  auto id = window_id();
  if (!id) return std::unexpected(id.error());
  // Through XTest, as a keyboard would type them, to the window given the input focus.
  std::vector<std::string> command = {"xdotool", "windowfocus", "--sync", std::to_string(*id),
                                      "key"};
  // For keys {"shift+Tab", "Return"}, the command ends with: key shift+Tab Return.
  command.insert(command.end(), keys.begin(), keys.end());
  return command_status(harness_.xvfb().run(command), "xdotool key");
}

Result<std::string> WindowSession::clipboard() const {
  auto out = harness_.xvfb().run({"xclip", "-o", "-selection", "clipboard"});
  auto status = command_status(out, "xclip");
  if (!status) return std::unexpected(status.error());
  // command_status above has already confirmed that out holds a value.
  return out->out;
}

Result<unsigned long> WindowSession::window_id() const {
  // The anchored pattern matches only the exact title; when several windows match, the first id
  // printed is used.
  auto out = harness_.xvfb().run({"xdotool", "search", "--name", "^Quorvellan Assist$"});
  if (!out) return std::unexpected(out.error());
  std::istringstream ids(out->out);
  unsigned long id = 0;
  if (!(ids >> id)) return fail("no window named \"Quorvellan Assist\"");
  return id;
}

Result<Screenshot> WindowSession::screenshot() const {
  auto id = window_id();
  if (!id) return std::unexpected(id.error());
  auto display = open_display(harness_.xvfb().display());
  if (!display) return std::unexpected(display.error());
  // This is a connection of its own, apart from the UI's, and it closes when display leaves scope.
  Display* d = display->get();
  Screenshot shot;
  Status taken = with_live_window(d, *id, [&]() -> Status {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, *id, &attributes)) return fail("window attributes unavailable");
    Window child = 0;
    // Gives the screen position of the window's top-left pixel, so that at() can take WidgetRect
    // coordinates.
    XTranslateCoordinates(d, *id, DefaultRootWindow(d), 0, 0, &shot.origin_x, &shot.origin_y,
                          &child);
    shot.width = attributes.width;
    shot.height = attributes.height;
    XImage* image =
        XGetImage(d, *id, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return fail("XGetImage failed");
    shot.pixels.reserve(static_cast<size_t>(shot.width) * shot.height);
    for (int y = 0; y < shot.height; ++y) {
      for (int x = 0; x < shot.width; ++x) {
        unsigned long p = XGetPixel(image, x, y);
        // The shifts take red from bits 16 to 23, green from bits 8 to 15 and blue from bits 0 to
        // 7 of the pixel value.
        shot.pixels.push_back({static_cast<uint8_t>((p & image->red_mask) >> 16),
                               static_cast<uint8_t>((p & image->green_mask) >> 8),
                               static_cast<uint8_t>(p & image->blue_mask)});
      }
    }
    XDestroyImage(image);
    return {};
  });
  if (!taken) return std::unexpected(taken.error());
  return shot;
}

Status WindowSession::close() const {
  auto id = window_id();
  if (!id) return std::unexpected(id.error());
  auto display = open_display(harness_.xvfb().display());
  if (!display) return std::unexpected(display.error());
  Display* d = display->get();
  XEvent event{};
  // This is the ClientMessage a window manager sends for its close button: WM_PROTOCOLS carrying
  // WM_DELETE_WINDOW, as 32-bit data.
  event.xclient.type = ClientMessage;
  event.xclient.window = *id;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  return with_live_window(d, *id, [&]() -> Status {
    // With an empty event mask, the event goes to the client that created the window.
    XSendEvent(d, *id, False, NoEventMask, &event);
    return {};
  });
}

}  // namespace qa::test_support
