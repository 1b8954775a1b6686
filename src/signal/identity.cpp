#include "signal/identity.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "core/env.h"
#include "core/json_writer.h"
#include "signal/hex.h"
#include "signal/random.h"

namespace qa {
namespace {

constexpr std::string_view kFileName = ".quorvellan-assist.json";

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now so that a failure of the final write-back is seen.
  Status close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return std::unexpected(last_os_error());
    return {};
  }

 private:
  int fd_;
};

std::string temp_folder() {
  std::error_code error;
  auto folder = std::filesystem::temp_directory_path(error);
  if (error) return "/tmp";
  return folder.string();
}

std::optional<std::string> read_whole_file(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  std::string content;
  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n == 0) return content;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    content.append(buffer.data(), static_cast<size_t>(n));
  }
}

Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The file holds exactly these three members in this order, whatever order it was read in.
std::string identity_text(const Identity& identity) {
  return "{\"machine_id\":" + to_compact_json(Json(identity.machine_id)) +
         ",\"secret\":" + to_compact_json(Json(identity.secret)) +
         ",\"machine_token\":" + to_compact_json(Json(identity.machine_token)) + "}";
}

Identity new_identity() {
  std::array<uint8_t, 16> id;
  fill_random(id);
  return Identity{to_lower_hex(id), random_code(4), ""};
}

// Writes into a fresh temporary beside the target and renames it over the target, so a crash or
// a full disk leaves either the old file or the new one, never a truncated one.
Status replace_file(const std::string& path, std::string_view text) {
  std::string temp = path + ".XXXXXX";
  // mkostemp opens with O_CREAT | O_EXCL and mode 0600: the token is never readable by others.
  FileDescriptor file(::mkostemp(temp.data(), O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(last_os_error());

  Status written = write_all(file.get(), text);
  if (written && ::fsync(file.get()) != 0) written = std::unexpected(last_os_error());
  if (written) written = file.close();
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) {
    written = std::unexpected(last_os_error());
  }
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }

  // Makes the rename itself durable; a folder that refuses fsync still holds the new file.
  const auto folder = std::filesystem::path(path).parent_path();
  FileDescriptor dir(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace

std::string identity_path() {
  std::string folder;
  if (auto local = env_raw("LOCALAPPDATA")) {
    folder = std::move(*local);
  } else if (auto home = env_raw("HOME")) {
    folder = std::move(*home);
  } else {
    folder = temp_folder();
  }
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  folder += kFileName;
  return folder;
}

Identity Identity::load_or_create() {
  auto content = read_whole_file(identity_path());
  if (content) {
    if (auto identity = Identity::from_json(*content)) return std::move(*identity);
  }
  return new_identity();
}

Status Identity::save() const {
  return replace_file(identity_path(), identity_text(*this));
}

std::string random_code(size_t n) {
  constexpr size_t kAlphabetSize = kCodeAlphabet.size();
  // Bytes at or above the largest multiple of 31 would favour the first characters: redraw them.
  constexpr unsigned kLimit = 256 / kAlphabetSize * kAlphabetSize;
  std::string code;
  code.reserve(n);
  std::array<uint8_t, 32> pool;
  size_t used = pool.size();
  while (code.size() < n) {
    if (used == pool.size()) {
      fill_random(pool);
      used = 0;
    }
    const uint8_t value = pool[used++];
    if (value >= kLimit) continue;
    code.push_back(kCodeAlphabet[value % kAlphabetSize]);
  }
  OPENSSL_cleanse(pool.data(), pool.size());
  return code;
}

}  // namespace qa
