#pragma once

#include <cstddef>
#include <vector>

#include "browse/browse_entry.h"

namespace qa {

// What an entry takes in a listing message: its compact JSON text and one separating comma.
size_t entry_cost(const BrowseEntry& entry);

// Splits a listing into runs whose costs add up to at most the budget; an entry that exceeds the
// budget by itself gets a page of its own. There is always at least one page, maybe empty.
std::vector<std::vector<BrowseEntry>> paginate_entries(std::vector<BrowseEntry> entries,
                                                       size_t budget);

}  // namespace qa
