#pragma once

// The few building blocks the pages are made of, on top of ImGui: a top-down column whose items
// are centred horizontally, spaces in points, labels that wrap at the column's width, and the busy
// spinner. Every widget is also reported to the test hook (WidgetRects).

#include <imgui.h>

#include <string_view>

#include "ui/keyboard_focus.h"
#include "ui/window/fonts.h"
#include "ui/window/redraw_schedule.h"
#include "ui/window/widget_rects.h"

namespace qa::platform {
class Platform;
}

namespace qa::ui {

struct DrawContext {
  const UiFonts& fonts;
  WidgetRects& rects;
  FrameRequests& requests;
  platform::Platform& platform;
  KeyboardFocus& focus;
};

// Text colours of the two emphasis levels besides the default one.
ImU32 weak_text_colour();
ImU32 strong_text_colour();

// Empty space along the column, on top of the default spacing between items.
void add_space(float points);
// Empty space along a row: the next item goes `points` further right than it would.
void add_row_space(float points);

// A label centred in the column, wrapped at the column's width; '\n' starts a new line.
void centered_label(DrawContext& ctx, std::string_view text, ImFont* font, ImU32 colour);
void centered_label(DrawContext& ctx, std::string_view text, ImFont* font);
// The same, in no more than the height left in the column: the last line that fits ends with "…"
// when the text goes on. Reported to the test hook as shown.
void centered_label_fitted(DrawContext& ctx, std::string_view text, ImFont* font, ImU32 colour);

// A button centred in the column; true on the frame its click ends, or the frame the keyboard
// presses it. The label is also its identity for the keyboard focus.
bool centered_button(DrawContext& ctx, const char* label, ImFont* font);
// A button at the current cursor (in rows).
bool button(DrawContext& ctx, const char* label, ImFont* font);

// A square of the standard widget height with an arc turning in it; asks for animation frames.
void busy_spinner(DrawContext& ctx);

// Reports the last item to the test hook under `label`.
void record_item(DrawContext& ctx, std::string_view label);

}  // namespace qa::ui
