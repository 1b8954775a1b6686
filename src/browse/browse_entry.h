#pragma once

#include <cstdint>
#include <string>

#include "core/json_writer.h"

namespace qa {

// One element of a listing, as the technician sees it.
struct BrowseEntry {
  std::string name;
  std::string path;
  bool dir = false;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // whole seconds since the Unix epoch; 0 when unknown or earlier

  Json to_json() const;

  friend bool operator==(const BrowseEntry&, const BrowseEntry&) = default;
};

// Display order: folders first, then names compared after the full Unicode lower-case mapping,
// byte by byte. Entries that compare equal are left to a stable sort.
bool browse_entry_is_less(const BrowseEntry& a, const BrowseEntry& b);

// What browse_entry_is_less compares the names by; a listing sorts on these computed once.
std::string browse_sort_key(std::string_view name);

}  // namespace qa
