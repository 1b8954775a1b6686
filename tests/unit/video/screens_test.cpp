/*
 * Tests how displays are listed, using a fake platform. sorted_displays orders the platform's
 * displays by their cut origin. list_screens takes that order and builds indexed ScreenInfo
 * records, at most sixteen, converting double bounds to integers by truncating and clamping, and
 * it passes platform failures on with their message. ScreenInfo also serialises to JSON with
 * sorted keys, and ScreenState copies share their selection and zone.
 */
#include "video/screens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json_writer.h"
#include "support/fake_platform/fake_platform.h"

namespace qa {
namespace {

using platform::Display;
using test_support::FakeOp;
using test_support::FakePlatform;

// Defaults to a 100 × 100 display that is not the main one and is named "D" followed by its id,
// unless a name is given.
Display display(uint32_t id, double x, double y, double w = 100, double h = 100, bool main = false,
                std::optional<std::string> name = std::nullopt) {
  // std::string("D"), not "D": GCC 12 at -O3 warns (-Wrestrict, a false positive) on a literal
  // joined to a temporary string.
  return Display{id,
                 {x, y, w, h},
                 main,
                 name ? name : std::optional<std::string>(std::string("D") + std::to_string(id))};
}

std::vector<uint32_t> ids(const std::vector<Display>& displays) {
  std::vector<uint32_t> out;
  for (const auto& d : displays) out.push_back(d.id);
  return out;
}

TEST(SortedDisplays, OrdersByOriginXThenYKeepingSystemOrderForTies) {
  struct Case {
    const char* what;
    std::vector<Display> displays;
    std::vector<uint32_t> expected;
  };
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  // The key is x first and then y, and equal keys keep the input order: in "left of main", display
  // 2 at x −1440 comes before main at 0, and in the fraction case both x values cut to 0, so y 3
  // puts display 2 ahead of y 5.
  std::vector<Case> cases = {
      {"stacked with equal x: upper first", {display(1, 0, 1080), display(2, 0, 0)}, {2, 1}},
      {"identical origins keep the system's order",
       {display(7, 10, 10), display(3, 10, 10), display(5, 10, 10)},
       {7, 3, 5}},
      {"left of main comes first",
       {display(1, 0, 0, 1920, 1080, true), display(2, -1440, 0)},
       {2, 1}},
      {"above main with greater x comes after",
       {display(1, 0, 0, 1920, 1080, true), display(2, 100, -900)},
       {1, 2}},
      {"above main with equal x comes first",
       {display(1, 0, 0, 1920, 1080, true), display(2, 0, -900)},
       {2, 1}},
      // The key is the cut coordinate: 0.9 and 0.1 both count as 0, so y decides.
      {"fractions are cut before comparing", {display(1, 0.9, 5), display(2, 0.1, 3)}, {2, 1}},
      {"NaN counts as 0", {display(1, 1, 0), display(2, kNaN, 0)}, {2, 1}},
  };
  for (const auto& c : cases) {
    // Each case gets a new fake, so displays from one case never carry into the next.
    FakePlatform fake;
    fake.set_displays(c.displays);
    auto sorted = sorted_displays(fake);
    ASSERT_TRUE(sorted) << c.what;
    EXPECT_EQ(ids(*sorted), c.expected) << c.what;
  }
}

TEST(ListScreens, ConvertsBoundsByTruncationAndClamping) {
  struct Case {
    platform::Rect bounds;
    uint32_t width, height;
    int32_t x, y;
  };
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  // The third case checks clamping at each bound: x 3e9 gives INT32_MAX, y −3e9 gives INT32_MIN,
  // width 5e9 gives UINT32_MAX and height −1 gives 0. The last case shows that truncation happens
  // before the clamp check, so 4294967295.9 gives 4294967295.
  std::vector<Case> cases = {
      {{0, 0, 1440.5, 900.99}, 1440, 900, 0, 0},
      {{-1920.7, -0.5, 1920, 1080}, 1920, 1080, -1920, 0},
      {{3e9, -3e9, 5e9, -1}, 4294967295u, 0, 2147483647, -2147483647 - 1},
      {{kNaN, kNaN, kNaN, kNaN}, 0, 0, 0, 0},
      {{2147483647.9, 0, 4294967295.9, 0.2}, 4294967295u, 0, 2147483647, 0},
  };
  for (const auto& c : cases) {
    // The index passed in is copied into the result unchanged; it has nothing to do with the
    // display id, which is 1 here.
    ScreenInfo info = list_screens_step(Display{1, c.bounds, false, "n"}, 3);
    EXPECT_EQ(info.index, 3u);
    EXPECT_EQ(info.width, c.width) << c.bounds.width;
    EXPECT_EQ(info.height, c.height) << c.bounds.height;
    EXPECT_EQ(info.x, c.x) << c.bounds.x;
    EXPECT_EQ(info.y, c.y) << c.bounds.y;
  }
}

TEST(ListScreens, IndexesFollowTheSortedOrderWithNamesAndPrimary) {
  FakePlatform fake;
  Display unnamed{4242, {1920, 0, 1280, 1024}, false, std::nullopt};
  // The unnamed display is given first but sorts second, because its x is 1920 against 0. Its
  // index follows that sorted position, and its name comes from its id.
  fake.set_displays({unnamed, display(1, 0, 0, 1920, 1080, true, "Écran intégré")});
  auto screens = list_screens(fake);
  ASSERT_TRUE(screens);
  ASSERT_EQ(screens->size(), 2u);
  EXPECT_EQ((*screens)[0], (ScreenInfo{0, "Écran intégré", 1920, 1080, 0, 0, true}));
  EXPECT_EQ((*screens)[1], (ScreenInfo{1, "Unknown Monitor 4242", 1280, 1024, 1920, 0, false}));
}

TEST(ListScreens, AtMostSixteenNoneIsEmptyAndFailuresPassThrough) {
  FakePlatform fake;
  std::vector<Display> many;
  // Seventeen displays, spread 100 apart along x, go in; only sixteen records come out.
  for (uint32_t i = 0; i < 17; ++i) many.push_back(display(i, i * 100.0, 0));
  fake.set_displays(many);
  auto screens = list_screens(fake);
  ASSERT_TRUE(screens);
  EXPECT_EQ(screens->size(), 16u);

  fake.set_displays({});
  screens = list_screens(fake);
  ASSERT_TRUE(screens);
  EXPECT_TRUE(screens->empty());

  // The injected message must come back word for word as the error from list_screens.
  fake.inject_failure(FakeOp::active_displays, "cannot open X display \":9\"");
  screens = list_screens(fake);
  ASSERT_FALSE(screens);
  EXPECT_EQ(screens.error().message(), "cannot open X display \":9\"");
}

TEST(ScreenInfo, JsonMembersInKeyOrder) {
  ScreenInfo info{1, "Côté \"gauche\"", 1920, 1080, -1920, 0, false};
  // Keys appear in alphabetical order, the quotes in the name are escaped, and the non-ASCII
  // letters pass through unescaped.
  EXPECT_EQ(to_compact_json(info.to_json()),
            R"({"height":1080,"index":1,"name":"Côté \"gauche\"","primary":false,"width":1920,)"
            R"("x":-1920,"y":0})");
}

// starting_with turns the screen's x, y, width and height into the zone. Because selected and zone
// are reached through pointers, a store made through the original is seen through the copy.
TEST(ScreenState, CopiesShareSelectionAndZone) {
  ScreenState state = ScreenState::starting_with(ScreenInfo{2, "x", 800, 600, -800, 10, false});
  ScreenState copy = state;
  EXPECT_EQ(copy.selected_index(), 2u);
  EXPECT_EQ(copy.zone->load(), (Zone{-800, 10, 800, 600}));
  state.zone->store(Zone{0, 0, 1, 1});
  state.selected->store(0);
  EXPECT_EQ(copy.zone->load(), (Zone{0, 0, 1, 1}));
  EXPECT_EQ(copy.selected_index(), 0u);
}

}  // namespace
}  // namespace qa
