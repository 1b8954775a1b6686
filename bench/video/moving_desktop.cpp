// Puts content on an X display for the pipeline benchmark, until killed:
//   moving_desktop [motion|terminal|static]
// motion (default): a full-screen window with a panel whose clock text changes, a scrolling
//   document over most of the left half and a video-like animated area over much of the right
//   half, redrawn 30 times a second.
// terminal: the same desktop with, in place of both, a terminal-sized window of 120 × 35
//   character cells (8 × 16 pixels: 960 × 560) whose text scrolls by one line 30 times a second,
//   as a build log does; the panel's clock still changes.
// static: the desktop drawn once.
// The areas go through shared memory: sent over the socket, 4K pictures at 30 per second keep
// Xvfb so busy that every capture request waits behind them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

namespace {

struct Area {
  int x, y, w, h;
};

void fill_document(uint32_t* pixels, int w, int h, int scroll) {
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

void fill_video(uint32_t* pixels, int w, int h, int t) {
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

// A w × h image in a shared-memory segment attached to the server; the segment goes away with
// the process.
XImage* shared_image(Display* display, Visual* visual, int w, int h) {
  auto* segment = new XShmSegmentInfo{};
  XImage* image = XShmCreateImage(display, visual, 24, ZPixmap, nullptr, segment, w, h);
  if (image == nullptr) return nullptr;
  segment->shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * h, IPC_CREAT | 0600);
  if (segment->shmid < 0) return nullptr;
  segment->shmaddr = image->data = static_cast<char*>(shmat(segment->shmid, nullptr, 0));
  segment->readOnly = False;
  if (!XShmAttach(display, segment)) return nullptr;
  XSync(display, False);
  shmctl(segment->shmid, IPC_RMID, nullptr);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "motion";
  if (mode != "motion" && mode != "terminal" && mode != "static") {
    std::fprintf(stderr, "usage: moving_desktop [motion|terminal|static]\n");
    return 2;
  }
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

  const bool terminal = mode == "terminal";
  const Area document = terminal ? Area{width / 8, height / 8, 120 * 8, 35 * 16}
                                 : Area{width / 16, height / 10, width * 7 / 16, height * 8 / 10};
  const Area video{width / 2 + width / 32, height / 5, width * 13 / 32, height * 9 / 20};
  Visual* visual = DefaultVisual(display, screen);
  XImage* document_image = shared_image(display, visual, document.w, document.h);
  XImage* video_image = shared_image(display, visual, video.w, video.h);
  if (document_image == nullptr || video_image == nullptr) {
    std::fprintf(stderr, "moving_desktop: no shared memory images\n");
    return 1;
  }
  auto pixels_of = [](XImage* image) { return reinterpret_cast<uint32_t*>(image->data); };

  for (int t = 0;; ++t) {
    const auto start = std::chrono::steady_clock::now();
    // Panel with a clock-like changing text.
    XSetForeground(display, gc, 0x202830);
    XFillRectangle(display, window, gc, 0, height - 40, width, 40);
    XSetForeground(display, gc, 0xe0e0e0);
    const std::string clock = "12:" + std::to_string(t / 30 % 60) + "  frame " + std::to_string(t);
    XDrawString(display, window, gc, width - 200, height - 15, clock.c_str(), int(clock.size()));
    if (mode != "static" || t == 0) {
      fill_document(pixels_of(document_image), document.w, document.h, terminal ? t * 16 : t * 3);
      XShmPutImage(display, window, gc, document_image, 0, 0, document.x, document.y, document.w,
                   document.h, False);
    }
    if (mode == "motion" || t == 0) {
      fill_video(pixels_of(video_image), video.w, video.h, t);
      XShmPutImage(display, window, gc, video_image, 0, 0, video.x, video.y, video.w, video.h,
                   False);
    }
    XSync(display, False);
    if (mode == "static") {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    std::this_thread::sleep_until(start + std::chrono::milliseconds(33));
  }
}
