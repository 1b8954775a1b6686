/*
 * Checks that premultiply_rgba scales each colour channel by alpha / 255, rounded to nearest, and
 * keeps alpha. Also checks that the embedded icon and logo have their fixed RGBA sizes.
 */
#include "ui/window/premultiply.h"

#include <gtest/gtest.h>

#include "ui/window/embedded.h"

namespace qa::ui {
namespace {

TEST(PremultiplyRgba, ScalesColourByAlphaAndKeepsAlpha) {
  struct Case {
    std::vector<uint8_t> straight;
    std::vector<uint8_t> premultiplied;
  };
  // Alpha 51 is a fifth of 255, so 200, 100 and 50 become 40, 20 and 10. With alpha 4, the values
  // 1 to 3 round down to 0.
  std::vector<Case> cases = {
      {{255, 255, 255, 255}, {255, 255, 255, 255}},
      {{255, 128, 10, 0}, {0, 0, 0, 0}},
      {{255, 128, 10, 128}, {128, 64, 5, 128}},  // rounded to nearest: 127.5 -> 128, 64.25 -> 64
      {{200, 100, 50, 51}, {40, 20, 10, 51}},
      {{1, 2, 3, 4, 250, 251, 252, 255}, {0, 0, 0, 4, 250, 251, 252, 255}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(premultiply_rgba(c.straight), c.premultiplied);
  }
}

TEST(EmbeddedPictures, HaveTheirFixedSizes) {
  EXPECT_EQ(window_icon_rgba().size(), 128u * 128u * 4u);
  EXPECT_EQ(logo_rgba().size(), 160u * 160u * 4u);
}

}  // namespace
}  // namespace qa::ui
