/*
 * Draws the window's footer and central panel with the widgets of ui/widgets.h. central_panel_body
 * puts the logo on top, then picks one of three screens from the status kind: the consent request,
 * the running session, or the home screen with the code and a connection line. Buttons hand the
 * user's choices to UiShared.
 */
#include "ui/screens.h"

#include "ui/permission_block.h"

namespace qa::ui {

float footer_height(const UiFonts& fonts) {
  // Adds padding on both sides of one line in the small font.
  return fonts.small->FontSize + 2 * kFooterPaddingY;
}

void footer_layout(DrawContext& ctx) {
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  ImVec2 min = ImGui::GetWindowPos();
  // Draws a separator along the window's top edge, from its left corner to its right one.
  draw_list->AddLine(min, ImVec2(min.x + ImGui::GetWindowWidth(), min.y),
                     ImGui::GetColorU32(ImGuiCol_Separator));
  footer_version_label(ctx);
}

void footer_version_label(DrawContext& ctx) {
  centered_label(ctx, kVersionText, ctx.fonts.small, weak_text_colour());
}

void central_panel_layout(DrawContext& ctx, const LogoTexture& logo, const UiView& view,
                          UiShared& shared) {
  central_panel_body(ctx, logo, view, shared);
}

void central_panel_body(DrawContext& ctx, const LogoTexture& logo, const UiView& view,
                        UiShared& shared) {
  add_space(10);
  draw_logo(ctx, logo);
  add_space(10);
  // connecting, waiting and unreachable all show the home screen, which tells them apart only by
  // its bottom line.
  switch (view.status.kind) {
    case UiStatus::Kind::consent_asked:
      show_consent_request(ctx, shared);
      break;
    case UiStatus::Kind::in_session:
      show_in_session(ctx, shared);
      break;
    case UiStatus::Kind::connecting:
    case UiStatus::Kind::waiting:
    case UiStatus::Kind::unreachable:
      show_home(ctx, view.code, view.status);
      break;
  }
}

void show_home(DrawContext& ctx, const std::optional<std::string>& code, const UiStatus& status) {
  // Until a code arrives, a spinner stands in its place.
  if (code) {
    centered_label(ctx, "Communiquez ce code à votre technicien :", ctx.fonts.body);
    add_space(8);
    centered_label(ctx, *code, ctx.fonts.code, strong_text_colour());
    if (centered_button(ctx, "Copier le code", ctx.fonts.body)) {
      // Through ImGui's GLFW backend: glfwSetClipboardString, plain text.
      ImGui::SetClipboardText(code->c_str());
    }
  } else {
    busy_spinner(ctx);
  }

  permission_block(ctx);

  add_space(16);
  switch (status.kind) {
    case UiStatus::Kind::unreachable:
      // The service's error text goes on a second line under the retry notice.
      centered_label(ctx, "Service injoignable, nouvel essai…\n" + status.message, ctx.fonts.small,
                     weak_text_colour());
      break;
    case UiStatus::Kind::connecting:
      centered_label(ctx, "Connexion au service…", ctx.fonts.small, weak_text_colour());
      break;
    // waiting is the only other kind that reaches this screen, and it shows the reassurance line.
    default:
      centered_label(ctx, "Personne ne peut voir votre écran sans votre accord.", ctx.fonts.small,
                     weak_text_colour());
      break;
  }
}

void show_consent_request(DrawContext& ctx, UiShared& shared) {
  centered_label(ctx, "Votre technicien demande à voir et contrôler votre ordinateur.",
                 ctx.fonts.large);
  add_space(20);
  consent_buttons(ctx, shared);
}

void consent_buttons(DrawContext& ctx, UiShared& shared) {
  // Shifts the row 70 right of the current cursor, then places the two buttons side by side with
  // 16 extra between them.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 70);
  if (button(ctx, "Autoriser", ctx.fonts.large)) shared.answer_consent(true);
  add_row_space(16);
  if (button(ctx, "Refuser", ctx.fonts.large)) shared.answer_consent(false);
}

void show_in_session(DrawContext& ctx, UiShared& shared) {
  centered_label(ctx, "Votre technicien voit et contrôle votre écran.", ctx.fonts.large);
  add_space(20);
  // The screen stays until the session's teardown sets the status.
  if (centered_button(ctx, "Terminer la session", ctx.fonts.large)) shared.raise_end_session();
}

}  // namespace qa::ui
