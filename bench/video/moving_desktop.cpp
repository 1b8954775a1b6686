// Puts moving content on an X display for the pipeline benchmark: a full-screen window with a
// static "desktop" (panels, text), a scrolling document in one quarter of the screen and a
// video-like animated area in another, redrawn 30 times a second until killed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Area {
  int x, y, w, h;
};

void fill_document(std::vector<uint32_t>& pixels, int w, int h, int scroll) {
  for (int y = 0; y < h; ++y) {
    const int line = (y + scroll) / 18;
    const int in_line = (y + scroll) % 18;
    for (int x = 0; x < w; ++x) {
      // Glyph-like marks on text lines, white margins between them.
      const bool ink = in_line > 3 && in_line < 14 && x > 20 && x < w - 40 - (line * 37 % 300) &&
                       ((x / 7 + line * 13) * 2654435761u >> 13) % 5 != 0 && (x % 7) < 5 &&
                       ((x * 31 + in_line * 7 + line) % 11) < 6;
      pixels[size_t(y) * w + x] = ink ? 0x202020u : 0xfafafau;
    }
  }
}

void fill_video(std::vector<uint32_t>& pixels, int w, int h, int t) {
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int dx = x - w / 2 - int(w / 3 * __builtin_sin(t * 0.05));
      const int dy = y - h / 2 - int(h / 3 * __builtin_cos(t * 0.04));
      const uint32_t r = uint32_t((x + 3 * t) & 0xff);
      const uint32_t g = uint32_t((y * 2 + t) & 0xff);
      const uint32_t b = (dx * dx + dy * dy < 90 * 90) ? 0xffu : uint32_t((x ^ y) & 0x7f);
      pixels[size_t(y) * w + x] = (r << 16) | (g << 8) | b;
    }
  }
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "moving_desktop: cannot open the display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = 0x3a6ea5;
  const Window window =
      XCreateWindow(display, RootWindow(display, screen), 0, 0, width, height, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, window);
  const GC gc = XCreateGC(display, window, 0, nullptr);

  const Area document{width / 16, height / 10, width * 7 / 16, height * 8 / 10};
  const Area video{width / 2 + width / 32, height / 5, width * 13 / 32, height * 9 / 20};
  std::vector<uint32_t> document_pixels(size_t(document.w) * document.h);
  std::vector<uint32_t> video_pixels(size_t(video.w) * video.h);
  const Visual* visual = DefaultVisual(display, screen);
  XImage* document_image =
      XCreateImage(display, const_cast<Visual*>(visual), 24, ZPixmap, 0,
                   reinterpret_cast<char*>(document_pixels.data()), document.w, document.h, 32, 0);
  XImage* video_image =
      XCreateImage(display, const_cast<Visual*>(visual), 24, ZPixmap, 0,
                   reinterpret_cast<char*>(video_pixels.data()), video.w, video.h, 32, 0);

  for (int t = 0;; ++t) {
    const auto start = std::chrono::steady_clock::now();
    // Panel with a clock-like changing text.
    XSetForeground(display, gc, 0x202830);
    XFillRectangle(display, window, gc, 0, height - 40, width, 40);
    XSetForeground(display, gc, 0xe0e0e0);
    const std::string clock = "12:" + std::to_string(t / 30 % 60) + "  frame " + std::to_string(t);
    XDrawString(display, window, gc, width - 200, height - 15, clock.c_str(), int(clock.size()));
    fill_document(document_pixels, document.w, document.h, t * 3);
    XPutImage(display, window, gc, document_image, 0, 0, document.x, document.y, document.w,
              document.h);
    fill_video(video_pixels, video.w, video.h, t);
    XPutImage(display, window, gc, video_image, 0, 0, video.x, video.y, video.w, video.h);
    XSync(display, False);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(33));
  }
}
