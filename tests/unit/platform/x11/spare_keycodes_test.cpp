/*
 * Exercises the pool of spare keycodes. choose picks a keycode for a keysym, and use records the
 * binding and its time. A keysym that is already bound is served by its own keycode without
 * rebinding. Otherwise the free keycode with the oldest use is lent and flagged as needing a
 * binding. Held keycodes are never lent until released.
 */
#include "platform/x11/spare_keycodes.h"

#include <gtest/gtest.h>

namespace qa::platform::x11 {
namespace {

using Clock = SpareKeycodes::Clock;
using namespace std::chrono_literals;

TEST(SpareKeycodes, ReusesABindingThenLendsTheLeastRecentlyUsedFreeKeycode) {
  SpareKeycodes spares({200, 201, 202});
  const Clock::time_point t0 = Clock::now();

  auto first = spares.choose(0x100);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->needs_binding);
  spares.use(first->keycode, 0x100, t0);
  auto again = spares.choose(0x100);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->keycode, first->keycode);
  EXPECT_FALSE(again->needs_binding);

  // Fill the others, then the oldest use is the one lent next, with its time of last use.
  for (SpareKeycodes::KeySym keysym : {0x101ul, 0x102ul}) {
    auto choice = spares.choose(keysym);
    ASSERT_TRUE(choice);
    spares.use(choice->keycode, keysym, t0 + 1s);
  }
  auto lent = spares.choose(0x103);
  ASSERT_TRUE(lent);
  EXPECT_EQ(lent->keycode, first->keycode);
  EXPECT_TRUE(lent->needs_binding);
  // The lent choice carries t0, when that keycode was last used, while the pool's own last_use is
  // the newest use, t0 + 1s.
  EXPECT_EQ(lent->last_use, t0);
  EXPECT_EQ(spares.bound().size(), 3u);
  EXPECT_EQ(spares.last_use(), t0 + 1s);
}

TEST(SpareKeycodes, HeldKeycodesAreNeverLent) {
  SpareKeycodes spares({10, 11});
  spares.use(10, 0x1, Clock::now());
  spares.use(11, 0x2, Clock::now());
  spares.hold(10);
  spares.hold(11);
  // Both keycodes are held, so a keysym with no binding gets nothing.
  EXPECT_FALSE(spares.choose(0x3));
  auto same = spares.choose(0x2);  // its own binding still serves
  ASSERT_TRUE(same);
  EXPECT_EQ(same->keycode, 11);
  spares.release(11);
  auto lent = spares.choose(0x3);
  ASSERT_TRUE(lent);
  EXPECT_EQ(lent->keycode, 11);
  EXPECT_TRUE(spares.owns(10));
  EXPECT_FALSE(spares.owns(12));
}

}  // namespace
}  // namespace qa::platform::x11
