/*
 * Tests of the fake platform. An injector logs each input as one line. When it is destroyed it
 * releases the keys and buttons it still holds, then logs "closed". Injected failures make chosen
 * operations fail with a given message. The capturer draws a pattern from position and capture
 * number, following the configured row padding and pixel order. Input logged from another thread
 * can be awaited with wait_for_input.
 */
#include "support/fake_platform/fake_platform.h"

#include <gtest/gtest.h>

#include <thread>

namespace qa::test_support {
namespace {

using platform::Display;
using platform::MouseButton;
using platform::NamedKey;
using platform::ScrollAxis;

TEST(FakePlatform, RecordsInputInOrderAndReleasesHeldKeysOnDestruction) {
  FakePlatform fake;
  {
    auto injector = fake.open_injector();
    ASSERT_TRUE(injector);
    auto& in = **injector;
    ASSERT_TRUE(in.move_to(-5, 7));
    ASSERT_TRUE(in.button(MouseButton::right, true));
    ASSERT_TRUE(in.scroll(-3, ScrollAxis::horizontal));
    ASSERT_TRUE(in.key(NamedKey::shift, true));
    ASSERT_TRUE(in.key(U'é', true));
    ASSERT_TRUE(in.key(U'é', false));
    ASSERT_TRUE(in.type_text("Grüße"));
  }
  // Shift was pressed after the right button and is released before it. A non-ASCII key is logged
  // as its code point, while typed text is logged as given.
  EXPECT_EQ(fake.input_log(),
            (std::vector<std::string>{"move -5 7", "button right down", "scroll horizontal -3",
                                      "key shift down", "key U+00E9 down", "key U+00E9 up",
                                      "text Grüße", "key shift up", "button right up", "closed"}));
  EXPECT_EQ(fake.injectors_alive(), 0u);
}

TEST(FakePlatform, InjectedFailuresAreCountedAndRecorded) {
  FakePlatform fake;
  // A count of 1 fails only the next scroll. The failed call still reaches the log, marked "
  // failed", and the call after it succeeds.
  fake.inject_failure(FakeOp::scroll, "no wheel", 1);
  auto injector = fake.open_injector();
  ASSERT_TRUE(injector);
  auto first = (*injector)->scroll(1, ScrollAxis::vertical);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "no wheel");
  EXPECT_TRUE((*injector)->scroll(1, ScrollAxis::vertical));
  EXPECT_EQ(fake.input_log(),
            (std::vector<std::string>{"scroll vertical 1 failed", "scroll vertical 1"}));

  // Without input control, open_injector itself fails with the permission message.
  fake.set_input_control_granted(false);
  auto refused = fake.open_injector();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "the application does not have the permission to simulate input");
  // Failures can also target the display list, not only injector calls.
  fake.inject_failure(FakeOp::active_displays, "display list gone");
  EXPECT_EQ(fake.active_displays(16).error().message(), "display list gone");
}

TEST(FakePlatform, CapturesThePatternWithStrideAndOrder) {
  FakePlatform fake;
  fake.set_row_padding(8);
  auto capturer = fake.open_capturer();
  ASSERT_TRUE(capturer);
  // A width of 3.9 becomes 3 pixels. With 8 bytes of padding per row, the stride is 3 * 4 + 8 =
  // 20.
  auto image = (*capturer)->capture({-10, 20, 3.9, 2});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 3u);
  EXPECT_EQ(image->height, 2u);
  EXPECT_EQ(image->stride, 20u);
  // bgrx of the point (-9, 21) in frame 0: r = -9 & 255 = 247, g = 21, b = 0.
  const uint8_t* p = image->data + image->stride + 4;
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[1], 21);
  EXPECT_EQ(p[2], 247);

  // The order can change between two captures on the same capturer, and the next image follows it.
  fake.set_pixel_order(platform::PixelOrder::rgba);
  auto second = (*capturer)->capture({0, 0, 1, 1});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->order, platform::PixelOrder::rgba);
  EXPECT_EQ(second->data[2], 1);  // b = frame 1
  // Both captures count, though they were made through one capturer.
  EXPECT_EQ(fake.capture_requests(), 2u);
}

TEST(FakePlatform, DisplaysAreTruncatedToTheRequestedCount) {
  FakePlatform fake;
  fake.set_displays(
      {Display{1, {0, 0, 10, 10}, true, "A"}, Display{2, {10, 0, 10, 10}, false, {}}});
  // Asking for at most 1 display keeps only the first one listed.
  auto one = fake.active_displays(1);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->front().id, 1u);
}

TEST(FakePlatform, InputFromAnotherThreadIsObservable) {
  FakePlatform fake;
  std::thread worker([&] {
    auto injector = fake.open_injector();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE((*injector)->move_to(i, i));
  });
  // The 100 moves plus "closed" make 101 entries. Reaching 101 means the worker's injector has
  // already been destroyed.
  EXPECT_TRUE(fake.wait_for_input(101, std::chrono::seconds(10)));
  worker.join();
  EXPECT_EQ(fake.input_log().back(), "closed");
}

}  // namespace
}  // namespace qa::test_support
