/*
 * Splits a sorted listing into pages whose entries, measured as compact JSON plus a comma, fit a
 * byte budget.
 */
#include "browse/pages.h"

namespace qa {

size_t entry_cost(const BrowseEntry& entry) {
  return to_compact_json(entry.to_json()).size() + 1;
}

std::vector<std::vector<BrowseEntry>> paginate_entries(std::vector<BrowseEntry> entries,
                                                       size_t budget) {
  std::vector<std::vector<BrowseEntry>> pages(1);
  size_t total = 0;
  for (BrowseEntry& entry : entries) {
    const size_t cost = entry_cost(entry);
    total += cost;
    // The emptiness test keeps an oversized first entry on the current page. With budget 100 and
    // costs 60, 70 and 30, the pages are [60] and [70, 30].
    if (total > budget && !pages.back().empty()) {
      pages.emplace_back();
      total = cost;
    }
    pages.back().push_back(std::move(entry));
  }
  return pages;
}

}  // namespace qa
