/*
 * Lists one folder for browsing. list_dir opens the path as a directory and reads it with readdir.
 * Each name becomes a BrowseEntry through an fstatat relative to the open directory, and the
 * result is sorted for display. Names and paths pass through utf8_lossy, so entries carry text
 * even when the raw bytes are not UTF-8. Once fdopendir has taken the descriptor, DirHandle closes
 * the stream, and the descriptor with it, on every return.
 */
#include "browse/list_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <string>

#include "core/utf8.h"

namespace qa {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::uint64_t seconds_since_epoch(const struct stat& status) {
  // A time before the epoch is clamped to 0, the same value that means unknown.
  return status.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(status.st_mtim.tv_sec);
}

std::optional<BrowseEntry> entry_from_dir_entry(int folder, std::string_view folder_text,
                                                const char* name) {
  struct stat status {};
  // AT_SYMLINK_NOFOLLOW reports a link itself, so a link to a folder is listed with dir false. A
  // name removed since readdir returned it is dropped here.
  if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  BrowseEntry entry;
  const std::string_view raw_name(name);
  entry.name = utf8_lossy(raw_name);
  std::string raw_path(folder_text);
  // Adds a separator only when the folder lacks one: folder "/" and name "etc" give "/etc", not
  // "//etc".
  if (raw_path.empty() || raw_path.back() != '/') raw_path.push_back('/');
  raw_path.append(raw_name);
  entry.path = utf8_lossy(raw_path);
  entry.dir = S_ISDIR(status.st_mode);
  entry.size = entry.dir ? 0 : static_cast<std::uint64_t>(status.st_size);
  entry.modified = seconds_since_epoch(status);
  return entry;
}

void sort_for_display(std::vector<BrowseEntry>& entries) {
  // Lower-case every name once rather than twice per comparison.
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const BrowseEntry& entry : entries) keys.push_back(browse_sort_key(entry.name));
  // Indices are sorted rather than entries, so each key stays paired with its entry; the entries
  // are then moved once into place.
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    // For a folder and a file, this is true exactly when a is the folder, which puts folders
    // first.
    if (entries[a].dir != entries[b].dir) return entries[a].dir;
    return keys[a] < keys[b];
  });
  std::vector<BrowseEntry> sorted;
  sorted.reserve(entries.size());
  for (size_t index : order) sorted.push_back(std::move(entries[index]));
  entries = std::move(sorted);
}

}  // namespace

Result<std::vector<BrowseEntry>> list_dir(std::string_view path) {
  // The path comes from the technician: a NUL byte would silently cut it short at the system call.
  if (path.find('\0') != std::string_view::npos) return std::unexpected(os_error(EINVAL));
  const std::string c_path(path);
  const int fd = ::open(c_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error());
  DirHandle dir(::fdopendir(fd));
  if (!dir) {
    // errno is saved before close, which may overwrite it. A failed fdopendir has not taken the
    // descriptor, so it is closed here by hand.
    const int error = errno;
    ::close(fd);
    return std::unexpected(os_error(error));
  }
  std::vector<BrowseEntry> entries;
  for (;;) {
    // Cleared so that a read error would leave errno set, although the loop treats the end and an
    // error alike.
    errno = 0;
    const dirent* item = ::readdir(dir.get());
    if (item == nullptr) break;  // the end, or a read error: both end the listing quietly
    if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
    // dirfd gives the stream's own descriptor, so each status is read inside the folder that was
    // opened rather than by resolving path again.
    if (auto entry = entry_from_dir_entry(::dirfd(dir.get()), path, item->d_name)) {
      entries.push_back(std::move(*entry));
    }
  }
  sort_for_display(entries);
  return entries;
}

}  // namespace qa
