#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "browse/browse_entry.h"
#include "browse/list_dir.h"
#include "support/temp_folder/temp_folder.h"
#include "support/unprivileged/unprivileged.h"

namespace qa {
namespace {

using test::TempFolder;
using test::write_file;

std::vector<std::string> names(const std::vector<BrowseEntry>& entries) {
  std::vector<std::string> out;
  for (const BrowseEntry& entry : entries) out.push_back(entry.name);
  return out;
}

// The order in which the file system hands out the entries, which equal names must keep.
std::vector<std::string> read_order(const std::string& folder) {
  std::vector<std::string> out;
  DIR* dir = ::opendir(folder.c_str());
  while (const dirent* item = ::readdir(dir)) {
    if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0) {
      out.emplace_back(item->d_name);
    }
  }
  ::closedir(dir);
  return out;
}

void set_mtime(const std::string& path, time_t seconds, bool follow = true) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, follow ? 0 : AT_SYMLINK_NOFOLLOW), 0);
}

BrowseEntry file(std::string name, bool dir = false) {
  return BrowseEntry{.name = std::move(name), .path = "", .dir = dir};
}

TEST(BrowseOrder, FoldersFirstThenFullUnicodeLowerCase) {
  struct Case {
    BrowseEntry a, b;
    bool less;
  };
  const Case cases[] = {
      {file("z", true), file("a"), true},
      {file("a"), file("z", true), false},
      {file("A"), file("b"), true},
      {file("b"), file("A"), false},
      // é (C3 A9) lowers to a byte above every ASCII letter.
      {file("Zèbre"), file("Éclair"), true},
      {file("Éa"), file("éb"), true},
      // A prefix sorts first.
      {file("Note"), file("notes"), true},
      // Final sigma: ΟΔΟΣ lowers to οδος (ς, CF 82), which sorts before οδοσ (σ, CF 83);
      // a letter-by-letter mapping would have made them equal.
      {file("ΟΔΟΣ"), file("οδοσ"), true},
      {file("οδοσ"), file("ΟΔΟΣ"), false},
      // İ lowers to two characters, i and U+0307, so it sorts after plain "i" and before "j".
      {file("İ"), file("i"), false},
      {file("i"), file("İ"), true},
      {file("İ"), file("j"), true},
      // Equal after lower-casing: neither is less.
      {file("Readme"), file("README"), false},
      {file("README"), file("Readme"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(browse_entry_is_less(c.a, c.b), c.less) << c.a.name << " < " << c.b.name;
  }
}

TEST(BrowseOrder, SortKeyUsesTheFullMapping) {
  EXPECT_EQ(browse_sort_key("ΟΔΟΣ ΣΑΣ"), "οδος σας");
  EXPECT_EQ(browse_sort_key("Σ"), "σ");  // a lone capital sigma is not at the end of a word
  EXPECT_EQ(browse_sort_key("İSTANBUL"), "i\xCC\x87stanbul");
  EXPECT_EQ(browse_sort_key("ÀÉÎ-ŒÆ"), "àéî-œæ");
  EXPECT_EQ(browse_sort_key("ẞ"), "ß");
}

TEST(ListDir, FoldersFirstAndEqualNamesKeepReadOrder) {
  TempFolder dir;
  write_file(dir / "b", "");
  write_file(dir / "A", "");
  ASSERT_EQ(::mkdir((dir / "c").c_str(), 0755), 0);
  for (const char* name : {"Notes", "notes", "NOTES", "nOtes"}) write_file(dir / name, "");

  std::vector<std::string> same_in_read_order;
  for (const std::string& name : read_order(dir.path())) {
    if (browse_sort_key(name) == "notes") same_in_read_order.push_back(name);
  }
  std::vector<std::string> expected = {"c", "A", "b"};
  expected.insert(expected.end(), same_in_read_order.begin(), same_in_read_order.end());

  auto listing = list_dir(dir.path());
  ASSERT_TRUE(listing.has_value()) << listing.error().message();
  EXPECT_EQ(names(*listing), expected);
}

TEST(ListDir, EntryFields) {
  TempFolder dir;
  write_file(dir / "data.bin", std::string(1234, 'x'));
  set_mtime(dir / "data.bin", 1'700'000'000);
  write_file(dir / "old.txt", "old");
  set_mtime(dir / "old.txt", -86400);  // 1969-12-31
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  write_file(dir / "sub/inner", std::string(10, 'y'));
  ASSERT_EQ(::symlink("sub", (dir / "link-to-sub").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
  write_file(dir / "bad\xFFname", "");
  write_file(dir / ".hidden", "");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  // A trailing "/" in the request is not doubled in the paths.
  auto listing = list_dir(dir.path() + "/");
  ASSERT_TRUE(listing.has_value()) << listing.error().message();
  const auto find = [&](std::string_view name) -> const BrowseEntry& {
    for (const BrowseEntry& entry : *listing) {
      if (entry.name == name) return entry;
    }
    ADD_FAILURE() << "missing " << name;
    static const BrowseEntry none;
    return none;
  };
  EXPECT_EQ(listing->size(), 8u);

  EXPECT_EQ(find("data.bin"),
            (BrowseEntry{"data.bin", dir / "data.bin", false, 1234, 1'700'000'000}));
  EXPECT_EQ(find("old.txt").modified, 0u);
  EXPECT_EQ(find("sub").dir, true);
  EXPECT_EQ(find("sub").size, 0u);
  // A link is listed as itself: never a folder, with the size of the link (its target's length).
  EXPECT_EQ(find("link-to-sub").dir, false);
  EXPECT_EQ(find("link-to-sub").size, 3u);
  EXPECT_EQ(find("dangling").size, 7u);
  EXPECT_EQ(find("bad\xEF\xBF\xBDname").path, dir / "bad\xEF\xBF\xBDname");
  EXPECT_EQ(find(".hidden").dir, false);
  EXPECT_EQ(find("pipe").dir, false);
  EXPECT_EQ(listing->front().name, "sub");
}

TEST(ListDir, EmptyFolderAndRoot) {
  TempFolder dir;
  auto empty = list_dir(dir.path());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  auto root = list_dir("/");
  ASSERT_TRUE(root.has_value());
  bool found_tmp = false;
  for (const BrowseEntry& entry : *root) {
    EXPECT_EQ(entry.path, "/" + entry.name);
    found_tmp = found_tmp || (entry.name == "tmp" && entry.dir);
  }
  EXPECT_TRUE(found_tmp);
}

TEST(ListDir, ErrorsInTheSystemsWords) {
  TempFolder dir;
  write_file(dir / "plain", "x");
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {dir / "missing", "No such file or directory (os error 2)"},
      {dir / "plain", "Not a directory (os error 20)"},
      {"", "No such file or directory (os error 2)"},
      // A NUL byte must not cut the path short and list its parent instead.
      {dir.path() + std::string("\0/x", 3), "Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) {
    auto listing = list_dir(c.path);
    ASSERT_FALSE(listing.has_value()) << c.path;
    EXPECT_EQ(listing.error().message(), c.error);
  }
}

TEST(ListDir, FolderWithoutReadPermission) {
  TempFolder dir;
  auto seen = test::run_unprivileged(dir.path(), [&]() -> std::string {
    if (::mkdir((dir / "locked").c_str(), 0) != 0) return "mkdir failed";
    auto listing = list_dir(dir / "locked");
    return listing ? "listed" : listing.error().message();
  });
  ASSERT_TRUE(seen.has_value()) << seen.error().message();
  EXPECT_EQ(*seen, "Permission denied (os error 13)");
}

}  // namespace
}  // namespace qa
