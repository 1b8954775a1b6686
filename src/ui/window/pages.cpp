#include "ui/window/pages.h"

#include <string>
#include <string_view>

#include "core/utf8.h"
#include "ui/window/permission_block.h"

namespace qa::ui {
namespace {

// More than the window can ever show of an error, even alone under the logo.
constexpr size_t kShownErrorBytes = 4096;

// An error's text may be a whole page (a proxy's HTML reply): its line breaks and indentation
// would spend the few lines the status has on blank space, so they read as single spaces there,
// and only its start is kept for the frame. Standard error has the text as it came.
std::string as_one_paragraph(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    // Cut between two characters; the label adds the "…".
    if (out.size() >= kShownErrorBytes && !is_utf8_continuation(c)) break;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

}  // namespace

Page page_for(UiStatus::Kind status) {
  switch (status) {
    case UiStatus::Kind::consent_asked:
      return Page::consent;
    case UiStatus::Kind::in_session:
      return Page::session;
    case UiStatus::Kind::connecting:
    case UiStatus::Kind::waiting:
    case UiStatus::Kind::unreachable:
      break;
  }
  return Page::home;
}

float footer_height(const UiFonts& fonts) {
  return fonts.small->FontSize + 2 * kFooterPaddingY;
}

void footer_layout(DrawContext& ctx) {
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  ImVec2 min = ImGui::GetWindowPos();
  ImVec2 max(min.x + ImGui::GetWindowWidth(), min.y + ImGui::GetWindowHeight());
  draw_list->AddLine(min, ImVec2(max.x, min.y), ImGui::GetColorU32(ImGuiCol_Separator));
  // The whole panel, for the tests to check that nothing of the pages reaches under it.
  ctx.rects.add("footer", min.x, min.y, max.x, max.y);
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
  switch (page_for(view.status.kind)) {
    case Page::consent:
      show_consent_request(ctx, shared);
      break;
    case Page::session:
      show_in_session(ctx, shared);
      break;
    case Page::home:
      show_home(ctx, view.code, view.status);
      break;
  }
}

void show_home(DrawContext& ctx, const std::optional<std::string>& code, const UiStatus& status) {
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
  // The status line takes what is left above the footer, however long the error.
  std::string line;
  switch (status.kind) {
    case UiStatus::Kind::unreachable:
      line = "Service injoignable, nouvel essai…\n" + as_one_paragraph(status.message);
      break;
    case UiStatus::Kind::connecting:
      line = "Connexion au service…";
      break;
    default:
      line = "Personne ne peut voir votre écran sans votre accord.";
      break;
  }
  centered_label_fitted(ctx, line, ctx.fonts.small, weak_text_colour());
}

void show_consent_request(DrawContext& ctx, UiShared& shared) {
  centered_label(ctx, "Votre technicien demande à voir et contrôler votre ordinateur.",
                 ctx.fonts.large);
  add_space(20);
  consent_buttons(ctx, shared);
}

void consent_buttons(DrawContext& ctx, UiShared& shared) {
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 70);
  if (button(ctx, "Autoriser", ctx.fonts.large)) shared.answer_consent(true);
  add_row_space(16);
  if (button(ctx, "Refuser", ctx.fonts.large)) shared.answer_consent(false);
}

void show_in_session(DrawContext& ctx, UiShared& shared) {
  centered_label(ctx, "Votre technicien voit et contrôle votre écran.", ctx.fonts.large);
  add_space(20);
  // The page stays until the session's teardown sets the status.
  if (centered_button(ctx, "Terminer la session", ctx.fonts.large)) shared.raise_end_session();
}

}  // namespace qa::ui
