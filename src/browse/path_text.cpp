/*
 * Splits a path once into tagged components that are views into the caller's text; parent_path,
 * same_path and path_file_name each work only on that list. Because every view points into the
 * original path, parent_path cuts the original text at the end of a component instead of
 * rebuilding it.
 */
#include "browse/path_text.h"

#include <vector>

namespace qa {
namespace {

enum class Kind { root, current, parent, name };

struct Component {
  Kind kind;
  std::string_view text;  // a view into the path, so its end locates the component
};

std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back({Kind::root, path.substr(0, 1)});
    i = 1;
  }
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    // find returns npos for the last component, and min turns that into the path's end.
    const size_t end = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, end - i);
    if (part == ".") {
      // A "." is kept only at offset 0, the start of a relative path; in "/." or "a/./b" it is
      // dropped.
      if (i == 0) out.push_back({Kind::current, part});
    } else {
      out.push_back({part == ".." ? Kind::parent : Kind::name, part});
    }
    i = end;
  }
  return out;
}

}  // namespace

std::optional<std::string> parent_path(std::string_view path) {
  const std::vector<Component> parts = components(path);
  if (parts.empty() || parts.back().kind == Kind::root) return std::nullopt;
  // A single non-root component, such as "docs" or ".", has the empty text as its parent.
  if (parts.size() == 1) return std::string();
  const Component& before = parts[parts.size() - 2];
  // The pointer difference gives where the second-to-last component ends in path. "/Users/me"
  // gives "/Users", and "/Users" with the root before it gives "/".
  const size_t end = static_cast<size_t>(before.text.data() - path.data()) + before.text.size();
  return std::string(path.substr(0, end));
}

bool same_path(std::string_view a, std::string_view b) {
  const std::vector<Component> x = components(a);
  const std::vector<Component> y = components(b);
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i].kind != y[i].kind || x[i].text != y[i].text) return false;
  }
  return true;
}

std::optional<std::string_view> path_file_name(std::string_view path) {
  const std::vector<Component> parts = components(path);
  if (parts.empty() || parts.back().kind != Kind::name) return std::nullopt;
  return parts.back().text;
}

}  // namespace qa
