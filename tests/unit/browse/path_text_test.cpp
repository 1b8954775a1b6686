/*
 * Table tests for the text-only path helpers: parent_path, same_path and path_file_name, checked
 * on absolute, relative, repeated-slash, dot and empty paths.
 */
#include "browse/path_text.h"

#include <gtest/gtest.h>

namespace qa {
namespace {

TEST(PathText, Parent) {
  struct Case {
    std::string path;
    std::optional<std::string> parent;
  };
  // Repeated and trailing slashes are ignored and "." components dropped, while ".." stays a plain
  // name; the root and the empty path have no parent, and a lone relative name has the empty
  // parent.
  const Case cases[] = {
      {"/Users/me", "/Users"},
      {"/Users/me/", "/Users"},
      {"/Users//me//", "/Users"},
      {"/Users", "/"},
      {"//Users", "/"},
      {"/", std::nullopt},
      {"//", std::nullopt},
      {"", std::nullopt},
      {"docs", ""},
      {"docs/", ""},
      {"docs/a", "docs"},
      {"/Users/me/..", "/Users/me"},
      {"a/./b", "a"},
      {"a//.//b/.", "a"},
      {"/./a", "/"},
      {"./a", "."},
      {".", ""},
      {"./", ""},
      {"..", ""},
      {"../x", ".."},
  };
  for (const Case& c : cases) EXPECT_EQ(parent_path(c.path), c.parent) << c.path;
}

TEST(PathText, SamePathComparesComponents) {
  EXPECT_TRUE(same_path("/Users/me", "/Users/me/"));
  EXPECT_TRUE(same_path("/Users/me", "/Users//me"));
  EXPECT_TRUE(same_path("/Users/me", "/Users/./me"));
  EXPECT_TRUE(same_path("/", "//"));
  EXPECT_TRUE(same_path("", ""));
  // ".." is never resolved, and names compare case-sensitively.
  EXPECT_FALSE(same_path("/Users/me/..", "/Users"));
  EXPECT_FALSE(same_path("/Users/me", "Users/me"));
  EXPECT_FALSE(same_path("./a", "a"));
  EXPECT_FALSE(same_path("", "/"));
  EXPECT_FALSE(same_path("/Users/Me", "/Users/me"));
}

TEST(PathText, FileName) {
  struct Case {
    std::string path;
    std::optional<std::string_view> name;
  };
  // A trailing "." is skipped; nothing is returned for the root, the empty path, a trailing ".."
  // or a lone ".".
  const Case cases[] = {
      {"/a/b.txt", "b.txt"}, {"/a/b.txt/", "b.txt"}, {"/a/b.txt/.", "b.txt"}, {"b.txt", "b.txt"},
      {"/", std::nullopt},   {"", std::nullopt},     {"/a/..", std::nullopt}, {".", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(path_file_name(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace qa
