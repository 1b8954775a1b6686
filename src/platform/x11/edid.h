#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qa::platform::x11 {

// The monitor name of an EDID block (display descriptor 0xFC), trimmed; none when the block is not
// an EDID, has no such descriptor or the name is empty. Characters outside printable ASCII are
// replaced by U+FFFD.
std::optional<std::string> edid_monitor_name(std::span<const uint8_t> edid);

}  // namespace qa::platform::x11
