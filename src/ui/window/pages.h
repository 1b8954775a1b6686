#pragma once

// The window's content, as plain drawing functions of the state copied for the frame. Only the
// buttons reach UiShared.

#include <optional>
#include <string>

#include "ui/page.h"
#include "ui/ui_shared.h"
#include "ui/window/logo.h"
#include "ui/window/widgets.h"

namespace qa::ui {

inline constexpr const char* kVersionText = "Version 0.2.0";

// Padding of the footer panel, around its one line.
inline constexpr float kFooterPaddingX = 8;
inline constexpr float kFooterPaddingY = 2;
// The footer's height, for the central panel to leave it room.
float footer_height(const UiFonts& fonts);
void footer_layout(DrawContext& ctx);
void footer_version_label(DrawContext& ctx);

Page page_for(UiStatus::Kind status);

void central_panel_layout(DrawContext& ctx, const LogoTexture& logo, const UiView& view,
                          UiShared& shared);
void central_panel_body(DrawContext& ctx, const LogoTexture& logo, const UiView& view,
                        UiShared& shared);

void show_home(DrawContext& ctx, const std::optional<std::string>& code, const UiStatus& status);
void show_consent_request(DrawContext& ctx, UiShared& shared);
void consent_buttons(DrawContext& ctx, UiShared& shared);
void show_in_session(DrawContext& ctx, UiShared& shared);

}  // namespace qa::ui
