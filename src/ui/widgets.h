#pragma once

// The few building blocks the screens are made of, on top of ImGui: a top-down column whose items
// are centred horizontally, spaces in points, labels that wrap at the column's width, and the busy
// spinner. Every widget is also reported to the test hook (WidgetRects).

#include <imgui.h>

#include <string_view>

#include "ui/fonts.h"
#include "ui/redraw_schedule.h"
#include "ui/widget_rects.h"

namespace qa::platform {
class Platform;
}

namespace qa::ui {

struct DrawContext {
  const UiFonts& fonts;
  WidgetRects& rects;
  FrameRequests& requests;
  platform::Platform& platform;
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

// A button centred in the column; true on the frame its click ends.
bool centered_button(DrawContext& ctx, const char* label, ImFont* font);
// A button at the current cursor (in rows).
bool button(DrawContext& ctx, const char* label, ImFont* font);

// A square of the standard widget height with an arc turning in it; asks for animation frames.
void busy_spinner(DrawContext& ctx);

// Reports the last item to the test hook under `label`.
void record_item(DrawContext& ctx, std::string_view label);

}  // namespace qa::ui
