#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qa {

// Purely textual path rules on raw path bytes: no file-system access, no resolution of links or
// "..". Components: a leading "/" is the root; the rest is split at runs of "/"; "." is dropped
// unless it starts a relative path; ".." stays a component.

// The path without its last component (and the separators and dropped "." before it); none for
// an empty path or one that ends at the root. "docs" gives "", "/Users" gives "/".
std::optional<std::string> parent_path(std::string_view path);

// Whether two paths have the same components: /Users/me, /Users/me/ and /Users/./me are equal.
bool same_path(std::string_view a, std::string_view b);

// The last component when it is a name (not the root, ".", or ".."), else none.
std::optional<std::string_view> path_file_name(std::string_view path);

}  // namespace qa
