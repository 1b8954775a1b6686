#pragma once

#include <vector>

#include "core/error.h"
#include "platform/platform.h"
#include "platform/x11/x_connection.h"

namespace qa::platform::x11 {

// The active RandR monitors (at most max_count), in the server's order; without RandR 1.5, one
// display covering the root window. Identifiers are the monitors' name atoms, which stay the same
// for as long as the server runs.
Result<std::vector<Display>> list_monitors(XConnection& connection, size_t max_count);

// The bounds of the monitor whose identifier (name atom) is `id`, none when there is no such
// monitor; one request, without the names and the EDID reads of a listing.
Result<std::optional<Rect>> monitor_bounds(XConnection& connection, uint32_t id);

}  // namespace qa::platform::x11
