#pragma once

#include <string>
#include <string_view>

namespace qa::ui {

// The one argument given to `open` for a privacy pane of the system settings.
std::string privacy_settings_link(std::string_view anchor);

// Shows a privacy pane of the system settings ("Privacy_ScreenCapture", "Privacy_Accessibility")
// through the system's `open` command, found through PATH, with the program's standard streams.
// Neither waits for it nor reports anything: when `open` cannot be started, nothing happens.
void open_privacy_settings(std::string_view anchor);

}  // namespace qa::ui
