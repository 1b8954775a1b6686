/*
 * Uploads the logo's RGBA bytes, premultiplied, as an OpenGL texture and draws it centred in the
 * column with a premultiplied blend around that image only; the texture handle belongs to one
 * LogoTexture at a time.
 */
#include "ui/window/logo.h"

#include <GL/gl.h>

#include <cmath>

#include "ui/window/premultiply.h"

namespace qa::ui {
namespace {

void blend_premultiplied(const ImDrawList*, const ImDrawCmd*) {
  // Source colours already carry their alpha, so they are added unscaled over the destination's
  // remaining share.
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

}  // namespace

LogoTexture::LogoTexture(std::span<const uint8_t> straight_rgba, int side) : side_(side) {
  std::vector<uint8_t> pixels = premultiply_rgba(straight_rgba);
  // The texture bound before is read here and rebound at the end, so ImGui's renderer finds its
  // binding unchanged.
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

LogoTexture::~LogoTexture() {
  if (texture_ != 0) glDeleteTextures(1, &texture_);
}

LogoTexture::LogoTexture(LogoTexture&& other) noexcept
    : texture_(other.texture_), side_(other.side_) {
  // Zeroed so the moved-from object's destructor leaves the texture alone.
  other.texture_ = 0;
}

ImTextureID LogoTexture::id() const {
  return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture_));
}

void draw_logo(DrawContext& ctx, const LogoTexture& logo) {
  float side = static_cast<float>(logo.side());
  // Cursor x 20, 300 points free, side 160: left = 20 + 150 − 80 = 90.
  float left = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x / 2 - side / 2;
  ImGui::SetCursorScreenPos(ImVec2(std::floor(left), ImGui::GetCursorScreenPos().y));
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  draw_list->AddCallback(blend_premultiplied, nullptr);
  ImGui::Image(logo.id(), ImVec2(side, side));
  draw_list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
  record_item(ctx, "logo");
}

}  // namespace qa::ui
