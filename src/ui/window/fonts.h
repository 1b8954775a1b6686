#pragma once

struct ImFont;

namespace qa::ui {

// The window's text styles, all from the embedded DejaVu fonts.
struct UiFonts {
  ImFont* body = nullptr;   // the default style
  ImFont* small = nullptr;  // footer, status line, permission heading
  ImFont* large = nullptr;  // size 16: consent and session pages
  ImFont* code = nullptr;   // monospace, size 34: the session code
};

// Adds the fonts to the current ImGui context's atlas and makes `body` the default. Call before
// the renderer builds its font texture.
UiFonts load_fonts();

}  // namespace qa::ui
