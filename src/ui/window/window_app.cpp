#include "ui/window/window_app.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "core/detached_thread.h"
#include "ui/window/embedded.h"
#include "ui/window/pages.h"

namespace qa::ui {
namespace {

void start_agent_thread(std::shared_ptr<UiShared> agent_shared, AgentBody agent_body) {
  Status spawned = spawn_detached(
      [agent_shared = std::move(agent_shared), agent_body = std::move(agent_body)]() mutable {
        agent_body(std::move(agent_shared));
      });
  if (!spawned) {
    // Nothing is under way yet: the program ends with the reason, as when its window cannot open.
    fmt::print(stderr, "Agent impossible à démarrer : {}\n", spawned.error().message());
    std::fflush(nullptr);
    std::_Exit(1);
  }
}

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus;

}  // namespace

WindowApp WindowApp::create(std::shared_ptr<GuiContext> context, std::shared_ptr<UiShared> shared,
                            std::shared_ptr<UiShared> agent_shared, AgentBody agent_body) {
  shared->set_gui_context(std::move(context));
  start_agent_thread(std::move(agent_shared), std::move(agent_body));
  LogoTexture logo(logo_rgba(), kLogoSide);
  return WindowApp(std::move(logo), std::move(shared));
}

void WindowApp::update(DrawContext& ctx) {
  const UiView view = shared_->view();
  ctx.focus.begin_frame(page_for(view.status.kind));

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(viewport->WorkSize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::Begin("##window", nullptr, kPanelFlags);
  ImGui::PopStyleVar(3);

  float footer = footer_height(ctx.fonts);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImGui::GetStyle().WindowPadding);
  // The central panel takes what the footer leaves. Every page fits in it (the status line is
  // cut to the lines left), so it never scrolls: a scroll bar would move the centred column.
  ImGui::BeginChild("central", ImVec2(0, -footer), false,
                    ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoSavedSettings |
                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  central_panel_layout(ctx, logo_, view, *shared_);
  ImGui::EndChild();
  ImGui::PopStyleVar();

  ImGui::SetCursorPos(ImVec2(0, ImGui::GetWindowHeight() - footer));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kFooterPaddingX, kFooterPaddingY));
  ImGui::BeginChild("version", ImVec2(0, footer), false,
                    ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar |
                        ImGuiWindowFlags_NoSavedSettings);
  footer_layout(ctx);
  ImGui::EndChild();
  ImGui::PopStyleVar();

  ImGui::End();
  ctx.focus.end_frame();
  // A key after a press waits for the next frame (the press may change the page).
  if (ctx.focus.keys_waiting()) ctx.requests.redraw_after = std::chrono::steady_clock::duration{};
}

}  // namespace qa::ui
