#include "ui/window/fonts.h"

#include <imgui.h>

#include "ui/window/embedded.h"

namespace qa::ui {
namespace {

// Every character the window's own French texts use (é è à ô É ’ « » … among them), the rest of
// Latin-1 and Latin Extended-A for names in error texts, the common punctuation, and U+FFFD, which
// stands for bytes that were not valid UTF-8.
constexpr ImWchar kTextRanges[] = {
    0x0020, 0x00FF,  // Basic Latin, Latin-1 Supplement
    0x0100, 0x017F,  // Latin Extended-A (Œ œ ...)
    0x2010, 0x2027,  // dashes, quotation marks, bullet, ellipsis
    0x20AC, 0x20AC,  // euro sign
    0xFFFD, 0xFFFD,  // replacement character
    0,
};

constexpr float kBodySize = 14.0f;
// Small enough for the status line to keep two lines above the footer in the tallest home page.
constexpr float kSmallSize = 11.0f;
constexpr float kLargeSize = 16.0f;
constexpr float kCodeSize = 34.0f;

ImFont* add_font(const unsigned char* data, std::size_t size, float pixels) {
  ImFontConfig config;
  // The bytes are static: the atlas must neither free nor modify them.
  config.FontDataOwnedByAtlas = false;
  // Oversampling makes small sizes crisper on screens without scaling.
  config.OversampleH = 3;
  config.OversampleV = 1;
  return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(
      const_cast<unsigned char*>(data), static_cast<int>(size), pixels, &config, kTextRanges);
}

}  // namespace

UiFonts load_fonts() {
  UiFonts fonts;
  // The first font added is ImGui's default.
  fonts.body = add_font(font_dejavu_sans, font_dejavu_sans_size, kBodySize);
  fonts.small = add_font(font_dejavu_sans, font_dejavu_sans_size, kSmallSize);
  fonts.large = add_font(font_dejavu_sans, font_dejavu_sans_size, kLargeSize);
  fonts.code = add_font(font_dejavu_sans_mono, font_dejavu_sans_mono_size, kCodeSize);
  ImGui::GetIO().FontDefault = fonts.body;
  return fonts;
}

}  // namespace qa::ui
