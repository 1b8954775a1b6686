#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qa {

// Two lowercase digits per byte, high half first.
std::string to_lower_hex(std::span<const uint8_t> bytes);

// Two digits per byte, high half first, either case; nothing else is accepted (no prefix, no
// spaces, no odd length).
std::optional<std::vector<uint8_t>> decode_hex(std::string_view text);

}  // namespace qa
