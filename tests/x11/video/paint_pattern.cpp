/*
 * Paints onto the root window of an X display through a short-lived Xlib connection of its own.
 * One function puts the whole generated pattern image there, the other fills one rectangle with a
 * solid colour. Each opens the display, draws, calls XSync so the drawing has reached the server
 * before it returns, then closes the connection.
 */
#include "paint_pattern.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status  // Xlib's; ours is qa::Status

#include "support/video_check/test_pattern.h"

namespace qa::test {

Status paint_pattern(const std::string& display_name, uint32_t width, uint32_t height) {
  ::Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return fail("cannot open " + display_name);
  PatternImage pattern = make_pattern(width, height, 0, platform::PixelOrder::bgrx);
  const int screen = DefaultScreen(display);
  // The XImage wraps the pattern's bytes without copying them, as 32-bit pixels of depth 24. A
  // bytes-per-line of 0 lets Xlib derive each row's length from the width.
  XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(pattern.bytes.data()), width, height, 32, 0);
  XPutImage(display, RootWindow(display, screen), DefaultGC(display, screen), image, 0, 0, 0, 0,
            width, height);
  XSync(display, False);
  image->data = nullptr;  // the bytes belong to `pattern`
  XDestroyImage(image);
  XCloseDisplay(display);
  return {};
}

Status paint_box(const std::string& display_name, int x, int y, uint32_t width, uint32_t height,
                 uint32_t rgb) {
  ::Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return fail("cannot open " + display_name);
  const int screen = DefaultScreen(display);
  GC gc = XCreateGC(display, RootWindow(display, screen), 0, nullptr);
  // The 0xRRGGBB value is passed as the pixel value just as it is.
  XSetForeground(display, gc, rgb);
  XFillRectangle(display, RootWindow(display, screen), gc, x, y, width, height);
  XFreeGC(display, gc);
  XSync(display, False);
  XCloseDisplay(display);
  return {};
}

}  // namespace qa::test
