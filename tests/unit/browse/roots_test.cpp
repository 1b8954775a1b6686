#include "browse/roots.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qa {
namespace {

// Saves USERPROFILE and HOME and puts them back after each case.
class Roots : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& [name, value] : saved_) {
      if (const char* v = std::getenv(name)) value = v;
    }
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  static void set(const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }

  std::pair<const char*, std::optional<std::string>> saved_[2] = {{"USERPROFILE", {}},
                                                                  {"HOME", {}}};
};

BrowseEntry place(std::string name, std::string path) {
  return BrowseEntry{.name = std::move(name), .path = std::move(path), .dir = true};
}

TEST_F(Roots, EnvironmentCases) {
  struct Case {
    const char* userprofile;
    const char* home;
    std::vector<BrowseEntry> expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, {place("/", "/")}},
      {nullptr, "/home/me", {place("Dossier personnel", "/home/me"), place("/", "/")}},
      {"/profile", "/home/me", {place("Dossier personnel", "/profile"), place("/", "/")}},
      // Set but empty still counts, and wins over HOME.
      {"", "/home/me", {place("Dossier personnel", ""), place("/", "/")}},
      // "/" as home: both places are the home folder as a path.
      {nullptr, "/", {place("Dossier personnel", "/"), place("Dossier personnel", "/")}},
      {nullptr, "//", {place("Dossier personnel", "//"), place("Dossier personnel", "/")}},
      {nullptr,
       "/home/\xFFme",
       {place("Dossier personnel", "/home/\xEF\xBF\xBDme"), place("/", "/")}},
  };
  for (const Case& c : cases) {
    set("USERPROFILE", c.userprofile);
    set("HOME", c.home);
    EXPECT_EQ(browse_roots(), c.expected)
        << (c.userprofile ? c.userprofile : "-") << " / " << (c.home ? c.home : "-");
  }
}

}  // namespace
}  // namespace qa
