#pragma once

#include <imgui.h>

#include <cstdint>
#include <span>

#include "ui/window/widgets.h"

namespace qa::ui {

// The logo as an OpenGL texture: premultiplied, linear filtering, edges clamped, no mipmaps.
// Needs the window's GL context current when made and destroyed.
class LogoTexture {
 public:
  LogoTexture(std::span<const uint8_t> straight_rgba, int side);
  ~LogoTexture();
  LogoTexture(LogoTexture&& other) noexcept;
  LogoTexture& operator=(LogoTexture&&) = delete;
  LogoTexture(const LogoTexture&) = delete;

  ImTextureID id() const;
  int side() const { return side_; }

 private:
  unsigned texture_ = 0;
  int side_ = 0;
};

// The logo centred in the column at its own size. ImGui's OpenGL renderer blends straight alpha,
// so the blend function is switched to premultiplied around the image.
void draw_logo(DrawContext& ctx, const LogoTexture& logo);

}  // namespace qa::ui
