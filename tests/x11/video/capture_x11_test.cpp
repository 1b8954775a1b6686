#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "paint_pattern.h"
#include "platform/platform.h"
#include "platform/x11/x11_platform.h"
#include "support/video_check/h264_decoder.h"
#include "support/video_check/test_pattern.h"
#include "support/xvfb/xvfb.h"
#include "video/capture_thread.h"
#include "video/convert.h"
#include "video/screens.h"

namespace qa {
namespace {

using namespace std::chrono_literals;

struct Box {
  uint32_t x, y, width, height, rgb;
};

// The pattern as the capture of `area` should see it, with a box painted over it, converted as
// the capture thread does.
I420Picture expected_picture(uint32_t width, uint32_t height, const platform::Rect& area,
                             std::optional<Box> box = std::nullopt) {
  test::PatternImage whole = test::make_pattern(width, height, 0, platform::PixelOrder::bgrx);
  if (box) {
    for (uint32_t y = box->y; y < box->y + box->height; ++y) {
      for (uint32_t x = box->x; x < box->x + box->width; ++x) {
        uint8_t* p = whole.bytes.data() + (size_t{y} * width + x) * 4;
        p[0] = box->rgb & 0xFF, p[1] = (box->rgb >> 8) & 0xFF, p[2] = (box->rgb >> 16) & 0xFF;
      }
    }
  }
  const size_t stride = size_t{width} * 4;
  const platform::Image view{static_cast<uint32_t>(area.width),
                             static_cast<uint32_t>(area.height),
                             stride,
                             platform::PixelOrder::bgrx,
                             whole.bytes.data() + size_t(area.y) * stride + size_t(area.x) * 4,
                             std::nullopt};
  I420Picture picture;
  convert_to_i420(view, picture);
  return picture;
}

// Two monitors of different sizes on one Xvfb screen: the video shows the selected one, and a
// switch moves it to the other at its own size, starting with an IDR picture.
TEST(CaptureX11, VideoShowsTheSelectedMonitorAndFollowsASwitch) {
  constexpr uint32_t kWidth = 1600, kHeight = 900;
  auto server = test_support::Xvfb::start(kWidth, kHeight);
  ASSERT_TRUE(server) << server.error().message();
  ASSERT_TRUE((*server)->add_monitor("LEFT", 1024, 768, 0, 0, true));
  ASSERT_TRUE((*server)->add_monitor("RIGHT", 576, 900, 1024, 0));
  ASSERT_TRUE(test::paint_pattern((*server)->display(), kWidth, kHeight));

  auto platform = platform::x11::open_x11_platform((*server)->display());
  ASSERT_TRUE(platform) << platform.error().message();
  auto screens = list_screens(**platform);
  ASSERT_TRUE(screens) << screens.error().message();
  // Xvfb's own monitor for the whole screen may be listed too; the test uses the two it added.
  auto named = [&](const std::string& name) {
    auto found = std::find_if(screens->begin(), screens->end(),
                              [&](const ScreenInfo& screen) { return screen.name == name; });
    return found == screens->end() ? std::optional<ScreenInfo>{} : *found;
  };
  const auto left_screen = named("LEFT"), right_screen = named("RIGHT");
  ASSERT_TRUE(left_screen && right_screen);

  auto state = ScreenState::starting_with(*left_screen);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto frames = start_video(*platform, state, stop).value();
  auto decoder = test::H264Decoder::create();
  ASSERT_TRUE(decoder);

  const I420Picture left = expected_picture(kWidth, kHeight, {0, 0, 1024, 768});
  const I420Picture right = expected_picture(kWidth, kHeight, {1024, 0, 576, 900});
  for (int n = 0; n < 3; ++n) {
    auto frame = frames.receive_for(20s);
    ASSERT_TRUE(frame) << "no picture";
    EXPECT_EQ(test::is_idr(frame->bytes()), n == 0);
    auto decoded = decoder->decode(frame->bytes());
    ASSERT_TRUE(decoded && *decoded);
    ASSERT_EQ((*decoded)->width(), 1024u);
    ASSERT_EQ((*decoded)->height(), 768u);
    EXPECT_GE(test::psnr(**decoded, left), 35.0);
  }

  state.zone->store(zone_of(*right_screen));  // as a switch does: zone, then selected
  state.selected->store(right_screen->index);
  bool switched = false;
  for (int n = 0; n < 10 && !switched; ++n) {
    auto frame = frames.receive_for(20s);
    ASSERT_TRUE(frame) << "no picture";
    auto decoded = decoder->decode(frame->bytes());
    ASSERT_TRUE(decoded && *decoded);
    if ((*decoded)->width() != 576) continue;
    switched = true;
    EXPECT_TRUE(test::is_idr(frame->bytes()));
    EXPECT_EQ((*decoded)->height(), 900u);
    EXPECT_GE(test::psnr(**decoded, right), 35.0);
  }
  EXPECT_TRUE(switched);

  stop->store(true);
  while (frames.receive_for(20s)) {
  }
  EXPECT_TRUE(frames.ended());
}

// Drawing on part of the screen reaches the video, though only what was drawn is read and
// converted again; drawing over everything brings the whole screen back.
TEST(CaptureX11, WhatIsDrawnOnPartOfTheScreenReachesTheVideo) {
  constexpr uint32_t kWidth = 1024, kHeight = 768;
  auto server = test_support::Xvfb::start(kWidth, kHeight);
  ASSERT_TRUE(server) << server.error().message();
  ASSERT_TRUE(test::paint_pattern((*server)->display(), kWidth, kHeight));
  auto platform = platform::x11::open_x11_platform((*server)->display());
  ASSERT_TRUE(platform) << platform.error().message();
  auto screens = list_screens(**platform);
  ASSERT_TRUE(screens && !screens->empty());
  auto state = ScreenState::starting_with(screens->front());
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto frames = start_video(*platform, state, stop).value();
  auto decoder = test::H264Decoder::create();
  ASSERT_TRUE(decoder);
  const platform::Rect whole{0, 0, kWidth, kHeight};

  // Waits for a decoded picture close to `expected`; false when none comes within 30 pictures.
  auto shows = [&](const I420Picture& expected) {
    for (int n = 0; n < 30; ++n) {
      auto frame = frames.receive_for(20s);
      if (!frame) return false;
      auto decoded = decoder->decode(frame->bytes());
      if (decoded && *decoded && test::psnr(**decoded, expected) >= 35.0) return true;
    }
    return false;
  };
  EXPECT_TRUE(shows(expected_picture(kWidth, kHeight, whole)));
  const Box box{301, 203, 157, 91, 0x20c040};
  ASSERT_TRUE(test::paint_box((*server)->display(), box.x, box.y, box.width, box.height, box.rgb));
  EXPECT_TRUE(shows(expected_picture(kWidth, kHeight, whole, box)));
  ASSERT_TRUE(test::paint_pattern((*server)->display(), kWidth, kHeight));
  EXPECT_TRUE(shows(expected_picture(kWidth, kHeight, whole)));

  stop->store(true);
  while (frames.receive_for(20s)) {
  }
}

}  // namespace
}  // namespace qa
