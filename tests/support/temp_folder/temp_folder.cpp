/*
 * Creates a uniquely named folder under $TMPDIR, or under /tmp when that is unset or empty, and
 * deletes the whole tree on destruction. write_file and read_file move raw bytes into and out of
 * files, such as paths built with operator/.
 */
#include "support/temp_folder/temp_folder.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/error.h"

namespace qa::test {

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qa-XXXXXX";
  // mkdtemp replaces the six X characters in place, so pattern then holds the path of the created
  // folder.
  if (::mkdtemp(pattern.data()) == nullptr) fatal("mkdtemp", last_os_error().message());
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Tests may leave folders without permissions; give them back so removal can go in.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Symlinks are skipped, so the added permissions land only on folders inside the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  // Every error is ignored here: a destructor has no way to report one.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::operator/(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fatal("write_file", path);
}

// A file that cannot be opened reads as an empty string, with no error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qa::test
