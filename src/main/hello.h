#pragma once

// The two messages of the "control" channel about the machine and its screens: "hello" when the
// channel opens, and "screen_changed" in reply to a screen switch.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json_writer.h"
#include "platform/platform.h"
#include "video/screens.h"

namespace qa {

// The computer name: COMPUTERNAME, else HOSTNAME (set and valid UTF-8, even empty), else the
// output of the `hostname` command trimmed of white space, else "Ordinateur".
std::string computer_name();
// USERNAME, else USER (set and valid UTF-8), else empty.
std::string user_name();

// The "hello" message, or the error of the screen listing.
Result<Json> hello_message(platform::Platform& platform, const ScreenState& state,
                           std::string_view machine_id);

// Switches to the screen with this index: the "screen_changed" message to send, nothing when no
// listed screen has the index (nothing changes then), or the error of the screen listing.
Result<std::optional<Json>> apply_screen_selection(platform::Platform& platform,
                                                   const ScreenState& state, uint64_t index);

}  // namespace qa
