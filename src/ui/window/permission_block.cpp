/*
 * Shows the home page's buttons for the screen capture and input control permissions not yet
 * granted, asking the platform or opening a privacy settings pane on a click, and keeps redrawing
 * every second while any is missing.
 */
#include "ui/window/permission_block.h"

#include <chrono>

#include "platform/platform.h"
#include "ui/privacy_settings.h"

namespace qa::ui {
namespace {

void hover_text(DrawContext& ctx, const char* text) {
  // Applies to the item drawn just before, the button; the tooltip and its rectangle appear only
  // while it is hovered.
  if (!ImGui::IsItemHovered()) return;
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text);
  record_item(ctx, text);
  ImGui::EndTooltip();
}

}  // namespace

void permission_block(DrawContext& ctx) {
  bool screen_granted = ctx.platform.screen_capture_granted();
  bool input_granted = ctx.platform.input_control_granted();
  if (screen_granted && input_granted) return;

  add_space(12);
  centered_label(ctx, "Autorisations à accorder dans les réglages du Mac :", ctx.fonts.small);
  permission_buttons(ctx, screen_granted, input_granted);
  ctx.requests.redraw_after = std::chrono::seconds(1);
}

void permission_buttons(DrawContext& ctx, bool screen_granted, bool input_granted) {
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 20);
  bool first = true;
  if (!screen_granted) {
    if (button(ctx, "Écran", ctx.fonts.body)) {
      // When the platform's request returns false, the matching settings pane is opened instead.
      if (!ctx.platform.request_screen_capture()) {
        open_privacy_settings("Privacy_ScreenCapture");
      }
    }
    hover_text(ctx, "Enregistrement de l'écran");
    first = false;
  }
  if (!input_granted) {
    // Keeps the second button on the first one's row.
    if (!first) ImGui::SameLine();
    // No prompt here: the input side asks for this permission when a session starts.
    if (button(ctx, "Contrôle", ctx.fonts.body)) {
      open_privacy_settings("Privacy_Accessibility");
    }
    hover_text(ctx, "Accessibilité");
  }
}

}  // namespace qa::ui
