#include "browse/browse_entry.h"

#include "core/unicode.h"

namespace qa {

Json BrowseEntry::to_json() const {
  return Json{{"name", name}, {"path", path}, {"dir", dir}, {"size", size}, {"modified", modified}};
}

std::string browse_sort_key(std::string_view name) {
  return to_lower_full(name);
}

bool browse_entry_is_less(const BrowseEntry& a, const BrowseEntry& b) {
  if (a.dir != b.dir) return a.dir;
  // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp), which is the
  // order of code points for UTF-8.
  return browse_sort_key(a.name) < browse_sort_key(b.name);
}

}  // namespace qa
