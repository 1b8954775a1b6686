#include "browse/pages.h"

#include <gtest/gtest.h>

#include "browse/roots.h"

namespace qa {
namespace {

// An entry whose cost is exactly `cost` bytes.
BrowseEntry entry_of_cost(size_t cost, int id) {
  BrowseEntry entry{.name = std::to_string(id), .path = "", .dir = false};
  const size_t base = entry_cost(entry);
  entry.path.assign(cost - base, 'p');
  return entry;
}

std::vector<size_t> page_sizes(const std::vector<std::vector<BrowseEntry>>& pages) {
  std::vector<size_t> out;
  for (const auto& page : pages) out.push_back(page.size());
  return out;
}

TEST(Pages, CostIsCompactJsonLengthPlusOne) {
  const BrowseEntry root = root_entries({"/"}, std::nullopt).front();
  EXPECT_EQ(to_compact_json(root.to_json()),
            R"({"dir":true,"modified":0,"name":"/","path":"/","size":0})");
  EXPECT_EQ(entry_cost(root), 57u);
  // Escapes count with their backslashes; characters beyond ASCII count as their UTF-8 bytes.
  BrowseEntry escaped = root;
  escaped.name = "\"\x01\xC3\xA9";  // \" + \u0001 + é = 2 + 6 + 2 bytes instead of 1
  EXPECT_EQ(entry_cost(escaped), 57u - 1 + 10);
}

TEST(Pages, SplitsAtTheBudget) {
  struct Case {
    std::vector<size_t> costs;
    std::vector<size_t> pages;
  };
  const std::vector<size_t> thousand12(12, 1000), thousand13(13, 1000), thousand36(36, 1000);
  const Case cases[] = {
      {{}, {0}},
      {thousand12, {12}},
      {thousand13, {12, 1}},
      {thousand36, {12, 12, 12}},
      // A total equal to the budget still fits.
      {{11'900, 100}, {2}},
      {{11'900, 101}, {1, 1}},
      // An oversized entry gets a page of its own, wherever it comes.
      {{20'000}, {1}},
      {{100, 20'000, 100}, {1, 1, 1}},
      {{20'000, 20'000}, {1, 1}},
  };
  for (const Case& c : cases) {
    std::vector<BrowseEntry> entries;
    for (size_t i = 0; i < c.costs.size(); ++i)
      entries.push_back(entry_of_cost(c.costs[i], int(i)));
    const auto pages = paginate_entries(entries, 12'000);
    EXPECT_EQ(page_sizes(pages), c.pages) << "with " << c.costs.size() << " entries";
    // Every entry once, in order.
    std::vector<BrowseEntry> flat;
    for (const auto& page : pages) flat.insert(flat.end(), page.begin(), page.end());
    EXPECT_EQ(flat, entries);
  }
}

}  // namespace
}  // namespace qa
