#include "platform/x11/x11_platform.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/x11/xlib.h"
#include "support/xvfb/xvfb.h"
#include "video/screens.h"

namespace qa::platform {
namespace {

using test_support::Xvfb;

// Three monitors on a 3200 × 1200 screen: two stacked on the left, the primary one on the right.
class X11PlatformTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = test_support::start_three_monitors();
    ASSERT_TRUE(started) << started.error().message();
    server = started->release();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    auto opened = x11::open_x11_platform(server->display());
    ASSERT_TRUE(opened) << opened.error().message();
    platform = *opened;
  }

  static Xvfb* server;
  std::shared_ptr<Platform> platform;
};
Xvfb* X11PlatformTest::server = nullptr;

TEST_F(X11PlatformTest, ScreensInOrderWithNamesBoundsAndPrimary) {
  auto screens = list_screens(*platform);
  ASSERT_TRUE(screens) << screens.error().message();
  EXPECT_EQ(*screens, (std::vector<ScreenInfo>{{0, "SIDE", 1280, 1024, 0, 0, false},
                                               {1, "BOTTOM", 1280, 176, 0, 1024, false},
                                               {2, "MAIN", 1920, 1200, 1280, 0, true}}));
}

TEST_F(X11PlatformTest, IdentifiersAreStableAcrossListingsAndConnections) {
  auto first = platform->active_displays(16);
  auto other = x11::open_x11_platform(server->display());
  ASSERT_TRUE(other);
  auto second = (*other)->active_displays(16);
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->size(), 3u);
  ASSERT_EQ(second->size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ((*first)[i].id, (*second)[i].id);
  EXPECT_NE((*first)[0].id, (*first)[1].id);
  EXPECT_NE((*first)[1].id, (*first)[2].id);
  auto one = platform->active_displays(1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
}

// The capture's per-picture question: the same bounds as a listing, and none for a display that
// is gone, including after the monitor layout changed under the same connection.
TEST_F(X11PlatformTest, DisplayBoundsMatchTheListingAndFollowChanges) {
  auto displays = platform->active_displays(16);
  ASSERT_TRUE(displays);
  for (const Display& display : *displays) {
    auto bounds = platform->display_bounds(display.id);
    ASSERT_TRUE(bounds) << bounds.error().message();
    EXPECT_EQ(*bounds, display.bounds);
  }
  auto unknown = platform->display_bounds(0);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->has_value());

  ASSERT_TRUE(server->add_monitor("LATE", 800, 600, 2400, 600));
  ASSERT_TRUE(server->remove_monitor("BOTTOM"));
  auto bottom_display = std::find_if(displays->begin(), displays->end(),
                                     [](const Display& d) { return d.friendly_name == "BOTTOM"; });
  ASSERT_NE(bottom_display, displays->end());
  const uint32_t bottom = bottom_display->id;
  auto gone = platform->display_bounds(bottom);
  auto after = platform->active_displays(16);
  std::vector<Result<std::optional<Rect>>> after_bounds;
  if (after) {
    for (const Display& display : *after)
      after_bounds.push_back(platform->display_bounds(display.id));
  }
  ASSERT_TRUE(server->remove_monitor("LATE"));
  ASSERT_TRUE(server->add_monitor("BOTTOM", 1280, 176, 0, 1024));
  ASSERT_TRUE(gone && after);
  EXPECT_FALSE(gone->has_value());
  ASSERT_EQ(after->size(), 3u);
  for (size_t i = 0; i < after->size(); ++i) {
    ASSERT_TRUE(after_bounds[i] && after_bounds[i]->has_value());
    EXPECT_EQ(**after_bounds[i], (*after)[i].bounds);
  }
}

TEST_F(X11PlatformTest, PermissionsAndOsName) {
  EXPECT_EQ(platform->os_name(), "linux");
  EXPECT_TRUE(platform->screen_capture_granted());
  EXPECT_TRUE(platform->request_screen_capture());
  EXPECT_TRUE(platform->input_control_granted());
}

// The sockets this process has open, by descriptor.
std::set<int> open_sockets() {
  std::set<int> sockets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().starts_with("socket:")) {
      sockets.insert(std::stoi(entry.path().filename().string()));
    }
  }
  return sockets;
}

// The connection of a session's capturer or injector broken under it (as when the server closes
// it): both fail from then on with the loss, so that the capture ends the session; the process
// goes on, and the next session's pair works.
TEST_F(X11PlatformTest, ALostConnectionFailsTheSessionsCaptureAndInputAndEndsNothingElse) {
  Rect area{0, 0, 64, 64};
  const std::string lost = "connection to the X server \"" + server->display() + "\" lost";
  for (bool injector : {false, true}) {
    SCOPED_TRACE(injector ? "injector's connection" : "capturer's connection");
    auto before = open_sockets();
    auto capturer = platform->open_capturer();
    auto input = platform->open_injector();
    ASSERT_TRUE(capturer && input);
    std::vector<int> added;
    for (int fd : open_sockets()) {
      if (!before.contains(fd)) added.push_back(fd);
    }
    ASSERT_EQ(added.size(), 2u);  // the capturer's connection, then the injector's
    ASSERT_TRUE((*capturer)->capture(area));
    ASSERT_TRUE((*input)->move_to(5, 5));

    ::shutdown(added[injector ? 1 : 0], SHUT_RDWR);
    // The broken one meets the loss first; the other follows.
    Result<Image> image = fail("not captured");
    Status moved = fail("not moved");
    if (injector) {
      moved = (*input)->move_to(6, 6);
      image = (*capturer)->capture(area);
    } else {
      image = (*capturer)->capture(area);
      moved = (*input)->move_to(6, 6);
    }
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().message(), lost);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message(), lost);

    // Released without harm, and the next pair works.
    capturer->reset();
    input->reset();
    auto next_capturer = platform->open_capturer();
    auto next_input = platform->open_injector();
    ASSERT_TRUE(next_capturer && next_input);
    EXPECT_TRUE((*next_capturer)->capture(area));
    EXPECT_TRUE((*next_input)->move_to(6, 6));
    EXPECT_TRUE(platform->screen_capture_granted());
  }
}

TEST_F(X11PlatformTest, OpeningAMissingDisplayFails) {
  auto missing = x11::open_x11_platform(":999999");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "cannot open X display \":999999\"");
}

// A window filled with one colour, to find in captures.
class ColourWindow {
 public:
  ColourWindow(const std::string& display_name, int x, int y, unsigned w, unsigned h,
               unsigned long rgb) {
    display_ = XOpenDisplay(display_name.c_str());
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = rgb;
    attributes.event_mask = ExposureMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, w, h, 0, CopyFromParent,
                            InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XMapRaised(display_, window_);
    XEvent event;
    XWindowEvent(display_, window_, ExposureMask, &event);  // painted once exposed
    XSync(display_, False);
  }
  ~ColourWindow() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

 private:
  ::Display* display_;
  Window window_;
};

// The pixels of a capture row after row, without what its stride adds: two captures compare on
// what they show.
std::vector<uint8_t> pixels_of(const Image& image) {
  std::vector<uint8_t> pixels;
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* row = image.data + y * image.stride;
    pixels.insert(pixels.end(), row, row + image.width * 4);
  }
  return pixels;
}

// After the first capture of an area, a capture reads again only what was drawn since, and says
// where: its picture is the same as a fresh capturer's. A new area is read whole.
TEST_F(X11PlatformTest, LaterCapturesOfAnAreaReadOnlyWhatWasDrawn) {
  const Rect area{1290, 10, 200, 100};
  auto capturer = platform->open_capturer();
  ASSERT_TRUE(capturer) << capturer.error().message();
  auto first = (*capturer)->capture(area);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->changed.has_value());
  auto quiet = (*capturer)->capture(area);
  ASSERT_TRUE(quiet);
  ASSERT_TRUE(quiet->changed.has_value());
  EXPECT_TRUE(quiet->changed->empty());

  ColourWindow window(server->display(), 1400, 40, 30, 20, 0xabcdef);
  auto drawn = (*capturer)->capture(area);
  ASSERT_TRUE(drawn);
  ASSERT_TRUE(drawn->changed.has_value());
  auto covers = [&](uint32_t x, uint32_t y) {
    return std::any_of(drawn->changed->begin(), drawn->changed->end(), [&](const PixelRect& r) {
      return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
    });
  };
  EXPECT_TRUE(covers(110, 30) && covers(139, 49));
  const std::vector<uint8_t> kept = pixels_of(*drawn);
  auto fresh_capturer = platform->open_capturer();
  ASSERT_TRUE(fresh_capturer);
  auto fresh = (*fresh_capturer)->capture(area);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(kept == pixels_of(*fresh));

  auto moved = (*capturer)->capture({1290, 12, 200, 100});
  ASSERT_TRUE(moved);
  EXPECT_FALSE(moved->changed.has_value());
}

TEST_F(X11PlatformTest, CapturesBgrxPixelsOfTheRequestedArea) {
  ColourWindow window(server->display(), 1300, 20, 64, 32, 0x123456);
  auto capturer = platform->open_capturer();
  ASSERT_TRUE(capturer) << capturer.error().message();
  for (int round = 0; round < 2; ++round) {  // the second capture reuses the shared image
    auto image = (*capturer)->capture({1290, 10, 100, 50});
    ASSERT_TRUE(image) << image.error().message();
    ASSERT_EQ(image->width, 100u);
    ASSERT_EQ(image->height, 50u);
    EXPECT_GE(image->stride, 400u);
    EXPECT_EQ(image->order, PixelOrder::bgrx);
    auto pixel = [&](unsigned x, unsigned y) {
      const uint8_t* p = image->data + y * image->stride + x * 4;
      return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    };
    EXPECT_EQ(pixel(10, 10), 0x123456u);  // window's top-left corner
    EXPECT_EQ(pixel(73, 41), 0x123456u);  // its bottom-right corner
    EXPECT_NE(pixel(9, 10), 0x123456u);   // just left of it
    EXPECT_NE(pixel(74, 41), 0x123456u);  // just right of it
  }
  // A new size gets a new image; fractions of a pixel are dropped.
  auto small = (*capturer)->capture({1300.9, 20.2, 2.7, 1.5});
  ASSERT_TRUE(small) << small.error().message();
  EXPECT_EQ(small->width, 2u);
  EXPECT_EQ(small->height, 1u);
  EXPECT_EQ(small->data[0], 0x56);
  EXPECT_EQ(small->data[1], 0x34);
  EXPECT_EQ(small->data[2], 0x12);
}

TEST_F(X11PlatformTest, CaptureOutsideTheScreenIsAnError) {
  auto capturer = platform->open_capturer();
  ASSERT_TRUE(capturer);
  for (Rect outside : {Rect{3100, 0, 200, 10}, Rect{-1, 0, 10, 10}, Rect{0, 0, 0, 10}}) {
    auto image = (*capturer)->capture(outside);
    ASSERT_FALSE(image);
    EXPECT_NE(image.error().message().find("is not inside the 3200x1200 X screen"),
              std::string::npos)
        << image.error().message();
  }
  EXPECT_TRUE((*capturer)->capture({0, 0, 3200, 1200}));
}

}  // namespace
}  // namespace qa::platform
