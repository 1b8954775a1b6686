#pragma once

#include <string_view>
#include <vector>

#include "browse/browse_entry.h"
#include "core/error.h"

namespace qa {

// The entries of a folder in display order (a stable sort, so names that are equal after
// lower-casing keep the order the file system returned them in), or the system's error when the
// folder cannot be opened. Links are listed as themselves, never followed. An entry whose status
// cannot be read is left out, and a read error ends the listing with what was read before it.
Result<std::vector<BrowseEntry>> list_dir(std::string_view path);

}  // namespace qa
