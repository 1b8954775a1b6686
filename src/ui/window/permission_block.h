#pragma once

#include "ui/window/widgets.h"

namespace qa::ui {

// The missing privacy permissions, between the code and the status line of the home page:
// nothing at all when both are granted; else a heading and one button per missing permission,
// and a redraw a second later so that a permission granted in the system settings shows without
// any input in the window.
void permission_block(DrawContext& ctx);

// The row of buttons; a click asks the system, or opens the matching privacy settings pane.
void permission_buttons(DrawContext& ctx, bool screen_granted, bool input_granted);

}  // namespace qa::ui
