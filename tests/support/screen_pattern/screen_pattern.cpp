#include "support/screen_pattern/screen_pattern.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

#include <fmt/format.h>

#include <memory>

#include "support/video_check/test_pattern.h"

namespace qa::test_support {

namespace {

struct DisplayCloser {
  void operator()(::Display* display) const { XCloseDisplay(display); }
};

}  // namespace

qa::Status paint_root_pattern(const std::string& display_name) {
  std::unique_ptr<::Display, DisplayCloser> display(XOpenDisplay(display_name.c_str()));
  if (!display) return fail(fmt::format("pattern: cannot open display {}", display_name));
  ::Display* d = display.get();
  const int screen = DefaultScreen(d);
  if (DefaultDepth(d, screen) != 24) return fail("pattern: the screen is not 24 bits deep");
  const auto width = static_cast<uint32_t>(DisplayWidth(d, screen));
  const auto height = static_cast<uint32_t>(DisplayHeight(d, screen));
  const Window root = RootWindow(d, screen);

  // B,G,R,X bytes are what a 24-bit ZPixmap of 32 bits per pixel holds on a little-endian client.
  test::PatternImage pattern = test::make_pattern(width, height, 0);
  XImage* image = XCreateImage(d, DefaultVisual(d, screen), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(pattern.bytes.data()), width, height, 32,
                               static_cast<int>(width * 4));
  if (image == nullptr) return fail("pattern: XCreateImage failed");
  Pixmap pixmap = XCreatePixmap(d, root, width, height, 24);
  GC gc = XCreateGC(d, pixmap, 0, nullptr);
  XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, width, height);
  image->data = nullptr;  // the pattern owns the bytes
  XDestroyImage(image);
  XFreeGC(d, gc);
  // The root keeps the pixmap's contents as its background after the pixmap's id is freed.
  XSetWindowBackgroundPixmap(d, root, pixmap);
  XClearWindow(d, root);
  XFreePixmap(d, pixmap);
  XSync(d, False);
  return {};
}

}  // namespace qa::test_support
