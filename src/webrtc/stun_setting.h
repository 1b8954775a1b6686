#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace qa::webrtc {

inline constexpr std::string_view kDefaultStunUrl = "stun:stun.quorvellan.example:3478";

// The STUN server of QUORVELLAN_STUN: unset gives kDefaultStunUrl, set and empty gives none,
// anything else must be a "stun:host:port" URL (returned with the scheme in lower case).
Result<std::optional<std::string>> stun_url_from_setting(std::optional<std::string_view> value);

// The same, reading QUORVELLAN_STUN (a value that is not valid UTF-8 counts as unset).
Result<std::optional<std::string>> stun_url_from_env();

}  // namespace qa::webrtc
