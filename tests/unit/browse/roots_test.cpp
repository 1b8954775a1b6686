/*
 * Checks browse_roots against combinations of USERPROFILE and HOME, with a ScopedEnv setting or
 * clearing both variables for each case. The expected list is the home place, when there is one,
 * followed by the root place.
 */
#include "browse/roots.h"

#include <gtest/gtest.h>

#include "support/scoped_env/scoped_env.h"

namespace qa {
namespace {

// Builds an entry in the form browse_roots returns; every expected place is a directory.
BrowseEntry place(std::string name, std::string path) {
  return BrowseEntry{.name = std::move(name), .path = std::move(path), .dir = true};
}

TEST(Roots, EnvironmentCases) {
  struct Case {
    // nullopt means the variable is unset, which differs from set to an empty string.
    std::optional<std::string> userprofile;
    std::optional<std::string> home;
    std::vector<BrowseEntry> expected;
  };
  // In the last case HOME holds a byte that is not UTF-8, and the place shows U+FFFD in its stead.
  const Case cases[] = {
      {std::nullopt, std::nullopt, {place("/", "/")}},
      {std::nullopt, "/home/me", {place("Dossier personnel", "/home/me"), place("/", "/")}},
      {"/profile", "/home/me", {place("Dossier personnel", "/profile"), place("/", "/")}},
      // Set but empty still counts, and wins over HOME.
      {"", "/home/me", {place("Dossier personnel", ""), place("/", "/")}},
      // "/" as home: both places are the home folder as a path.
      {std::nullopt, "/", {place("Dossier personnel", "/"), place("Dossier personnel", "/")}},
      {std::nullopt, "//", {place("Dossier personnel", "//"), place("Dossier personnel", "/")}},
      {std::nullopt,
       "/home/\xFFme",
       {place("Dossier personnel", "/home/\xEF\xBF\xBDme"), place("/", "/")}},
  };
  for (const Case& c : cases) {
    test::ScopedEnv env;
    env.set("USERPROFILE", c.userprofile);
    env.set("HOME", c.home);
    // The streamed text names a failing case's variables, with "-" for an unset one.
    EXPECT_EQ(browse_roots(), c.expected)
        << c.userprofile.value_or("-") << " / " << c.home.value_or("-");
  }
}

}  // namespace
}  // namespace qa
