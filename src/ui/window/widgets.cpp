#include "ui/window/widgets.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/utf8.h"

namespace qa::ui {
namespace {

struct Line {
  const char* begin;
  const char* end;
};

const char* next_character(const char* p, const char* end) {
  ++p;
  while (p < end && is_utf8_continuation(*p)) ++p;
  return p;
}

// Splits text into the lines ImGui would wrap it into at `width`, breaking at '\n' too; no more
// than `max_lines`.
std::vector<Line> wrap_lines(ImFont* font, std::string_view text, float width,
                             size_t max_lines = SIZE_MAX) {
  std::vector<Line> lines;
  const char* p = text.data();
  const char* const end = text.data() + text.size();
  while (lines.size() < max_lines) {
    const char* para_end = p;
    while (para_end < end && *para_end != '\n') ++para_end;
    if (p == para_end) lines.push_back({p, p});
    while (p < para_end && lines.size() < max_lines) {
      const char* wrap = font->CalcWordWrapPositionA(1.0f, p, para_end, width);
      // Not even one character fits: take one whole UTF-8 sequence anyway.
      if (wrap == p) wrap = next_character(p, para_end);
      const char* line_end = wrap;
      while (line_end > p && (line_end[-1] == ' ' || line_end[-1] == '\t')) --line_end;
      lines.push_back({p, line_end});
      p = wrap;
      while (p < para_end && (*p == ' ' || *p == '\t')) ++p;
    }
    if (para_end == end) break;
    p = para_end + 1;
  }
  return lines;
}

float text_width(ImFont* font, const char* begin, const char* end) {
  return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, begin, end).x;
}

// The longest start of `text` that fits in `width` with "…" after it, then the "…".
std::string cut_with_ellipsis(ImFont* font, std::string_view text, float width) {
  constexpr std::string_view kEllipsis = "…";
  float room = width - text_width(font, kEllipsis.data(), kEllipsis.data() + kEllipsis.size());
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* fit = begin;
  // Stops at the first character that does not fit: a line holds a hundred at most.
  for (const char* p = begin; p < end;) {
    const char* next = next_character(p, end);
    if (text_width(font, begin, next) > room) break;
    fit = p = next;
  }
  while (fit > begin && (fit[-1] == ' ' || fit[-1] == '\t')) --fit;
  return std::string(begin, fit) + std::string(kEllipsis);
}

// Draws the lines one under the other, each centred in the column, and reports them as `label`.
void draw_centered_lines(DrawContext& ctx, const std::vector<Line>& lines, std::string_view label,
                         ImFont* font, ImU32 colour) {
  float width = ImGui::GetContentRegionAvail().x;
  ImVec2 origin = ImGui::GetCursorScreenPos();
  float line_height = font->FontSize;
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  float x0 = origin.x + width;
  float x1 = origin.x;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    float line_width = text_width(font, line.begin, line.end);
    ImVec2 at(std::floor(origin.x + (width - line_width) / 2), origin.y + line_height * i);
    draw_list->AddText(font, font->FontSize, at, colour, line.begin, line.end);
    x0 = std::min(x0, at.x);
    x1 = std::max(x1, at.x + line_width);
  }
  float height = line_height * lines.size();
  ImGui::Dummy(ImVec2(width, height));
  ctx.rects.add(label, x0, origin.y, x1, origin.y + height);
}

float column_centre_x() {
  return ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x / 2;
}

}  // namespace

ImU32 weak_text_colour() {
  return ImGui::GetColorU32(ImGuiCol_TextDisabled);
}

ImU32 strong_text_colour() {
  return IM_COL32(255, 255, 255, 255);
}

void add_space(float points) {
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points);
}

void add_row_space(float points) {
  ImGui::SameLine(0, ImGui::GetStyle().ItemSpacing.x + points);
}

void record_item(DrawContext& ctx, std::string_view label) {
  ImVec2 min = ImGui::GetItemRectMin();
  ImVec2 max = ImGui::GetItemRectMax();
  ctx.rects.add(label, min.x, min.y, max.x, max.y);
}

void centered_label(DrawContext& ctx, std::string_view text, ImFont* font, ImU32 colour) {
  float width = ImGui::GetContentRegionAvail().x;
  draw_centered_lines(ctx, wrap_lines(font, text, width), text, font, colour);
}

void centered_label_fitted(DrawContext& ctx, std::string_view text, ImFont* font, ImU32 colour) {
  ImVec2 available = ImGui::GetContentRegionAvail();
  // The layout leaves room for at least one line in every state.
  size_t room = std::max<size_t>(1, static_cast<size_t>(available.y / font->FontSize));
  // One line more than the room tells whether the text goes on, without wrapping all of it.
  auto lines = wrap_lines(font, text, available.x, room + 1);
  if (lines.size() <= room) {
    draw_centered_lines(ctx, lines, text, font, colour);
    return;
  }
  lines.resize(room);
  // The last line takes as much of the rest of its paragraph as fits before the ellipsis.
  const char* const begin = lines.back().begin;
  const char* end = begin;
  while (end < text.data() + text.size() && *end != '\n') ++end;
  std::string last = cut_with_ellipsis(font, std::string_view(begin, end - begin), available.x);
  lines.back() = Line{last.data(), last.data() + last.size()};
  std::string shown;
  for (const Line& line : lines) {
    if (!shown.empty()) shown += '\n';
    shown.append(line.begin, line.end);
  }
  draw_centered_lines(ctx, lines, shown, font, colour);
}

void centered_label(DrawContext& ctx, std::string_view text, ImFont* font) {
  centered_label(ctx, text, font, ImGui::GetColorU32(ImGuiCol_Text));
}

bool button(DrawContext& ctx, const char* label, ImFont* font) {
  ImGui::PushFont(font);
  bool clicked = ImGui::Button(label);
  ImGui::PopFont();
  record_item(ctx, label);
  KeyboardFocus::ButtonState keyboard = ctx.focus.button(label);
  if (keyboard.focused) {
    // Inside the button's frame: the items around it are only a few points away.
    ImVec2 min = ImGui::GetItemRectMin();
    ImVec2 max = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddRect(ImVec2(min.x + 1, min.y + 1), ImVec2(max.x - 1, max.y - 1),
                                        strong_text_colour(), ImGui::GetStyle().FrameRounding, 0,
                                        2.0f);
    record_item(ctx, "focus");
  }
  return clicked || keyboard.pressed;
}

bool centered_button(DrawContext& ctx, const char* label, ImFont* font) {
  ImGui::PushFont(font);
  float width = ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2;
  ImGui::PopFont();
  ImGui::SetCursorScreenPos(
      ImVec2(std::floor(column_centre_x() - width / 2), ImGui::GetCursorScreenPos().y));
  return button(ctx, label, font);
}

void busy_spinner(DrawContext& ctx) {
  float side = ImGui::GetFrameHeight();
  ImVec2 min(std::floor(column_centre_x() - side / 2), ImGui::GetCursorScreenPos().y);
  ImGui::SetCursorScreenPos(min);
  ImGui::Dummy(ImVec2(side, side));
  record_item(ctx, "spinner");

  // A three-quarter arc turning once a second.
  constexpr float kPi = 3.14159265f;
  float start = static_cast<float>(ImGui::GetTime()) * 2 * kPi;
  ImVec2 centre(min.x + side / 2, min.y + side / 2);
  float radius = side / 2 - 2;
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  draw_list->PathArcTo(centre, radius, start, start + 1.5f * kPi, 24);
  draw_list->PathStroke(strong_text_colour(), 0, 2.5f);
  ctx.requests.animate = true;
}

}  // namespace qa::ui
