#include "main/upload.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "browse/path_text.h"
#include "browse/roots.h"
#include "core/console.h"
#include "core/unicode.h"
#include "core/utf8.h"

namespace qa {
namespace {

constexpr std::string_view kDownloadsFolder = "Downloads";
constexpr std::string_view kReceivedFolder = "Quorvellan Assist";
// The free name chosen was a link to nothing: "File exists" alone would puzzle the technician,
// who sees no file of that name.
constexpr std::string_view kDanglingLink = "nom déjà pris par un lien symbolique brisé";

Json file_error(std::string_view message) {
  return Json{{"error", message}, {"t", "file_error"}};
}

bool is_folder(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_link(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Whether anything answers to the path, links followed: a dangling link counts as free, and its
// creation then fails rather than writing through it.
bool exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

std::string join(std::string_view base, std::string_view name) {
  std::string out(base);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// The folder and its missing parents, each with mode 0777 less the umask. A folder that exists
// already, or appears meanwhile, is fine.
Status create_folder_all(const std::string& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int error = errno;
  if (error == ENOENT) {
    const std::optional<std::string> parent = parent_path(path);
    if (!parent) return std::unexpected(os_error(error));
    if (auto created = create_folder_all(*parent); !created) return created;
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    error = errno;
  }
  if (is_folder(path)) return {};
  return std::unexpected(os_error(error));
}

Result<std::string> destination_folder(std::optional<std::string_view> dir) {
  if (dir) {
    // A NUL byte would cut the path short at the system call and name another folder.
    const std::string folder(*dir);
    if (folder.find('\0') != std::string::npos || !is_folder(folder)) {
      return fail("dossier de destination introuvable");
    }
    return folder;
  }
  const std::optional<std::string> home = home_folder();
  if (!home) return fail("dossier utilisateur introuvable");
  std::string folder = join(join(*home, kDownloadsFolder), kReceivedFolder);
  if (auto created = create_folder_all(folder); !created) return std::unexpected(created.error());
  return folder;
}

// The announced name reduced to a plain file name, or none when nothing usable is left. Only the
// part after the last separator of either kind counts, so "../" and "C:\" lead nowhere; "." and
// ".." lose their dots and are refused.
std::optional<std::string> clean_file_name(std::string_view name) {
  const size_t separator = name.find_last_of("/\\");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  const std::string sanitized = sanitize_file_name(name);
  std::string_view cleaned = trim_white_space(sanitized);
  while (!cleaned.empty() && cleaned.back() == '.') cleaned.remove_suffix(1);
  if (cleaned.empty()) return std::nullopt;
  return std::string(cleaned);
}

std::string free_name(const std::string& folder, const std::string& name) {
  if (!exists(join(folder, name))) return name;
  const size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string::npos && dot != 0;
  const std::string_view stem = has_extension ? std::string_view(name).substr(0, dot) : name;
  const std::string_view extension = has_extension ? std::string_view(name).substr(dot) : "";
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{} ({}){}", stem, n, extension);
    if (!exists(join(folder, candidate))) return candidate;
  }
}

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) return fail("failed to write whole buffer");
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

// Whether the path still names the open file, so that deleting by path removes only our own.
bool path_names_file(const std::string& path, int fd) {
  struct stat by_path {
  }, by_fd{};
  return ::lstat(path.c_str(), &by_path) == 0 && ::fstat(fd, &by_fd) == 0 &&
         by_path.st_dev == by_fd.st_dev && by_path.st_ino == by_fd.st_ino;
}

// A JSON integer without sign that fits in 64 bits; fractions, exponents, negative numbers,
// larger integers and other types count as 0.
std::uint64_t announced_size(const json::Value* size) {
  const auto* number = size == nullptr ? nullptr : std::get_if<json::Number>(&size->data);
  const auto* integer = number == nullptr ? nullptr : std::get_if<std::uint64_t>(number);
  return integer != nullptr ? *integer : 0;
}

Json start_upload(const json::Value& message, std::optional<Upload>& upload) {
  const std::string* name = json::as_string(json::find_member(message, "name"));
  const std::string* dir = json::as_string(json::find_member(message, "dir"));
  auto opened =
      open_upload_target(name != nullptr ? std::string_view(*name) : "",
                         announced_size(json::find_member(message, "size")),
                         dir != nullptr ? std::optional<std::string_view>(*dir) : std::nullopt);
  if (!opened) return file_error(opened.error().message());
  upload = std::move(*opened);  // an older pending file is closed and stays on disk
  return Json{{"t", "file_ready"}};
}

Json end_upload(std::optional<Upload>& upload) {
  if (!upload) return file_error("aucun transfert en cours");
  Upload finishing = std::move(*upload);
  upload.reset();
  auto stored = std::move(finishing).finish();
  if (!stored) return file_error(stored.error().message());
  const std::string path = utf8_lossy(*stored);
  StdConsole().out(fmt::format("Fichier reçu : {}", echoed(path)));
  return Json{{"path", path}, {"t", "file_done"}};
}

}  // namespace

Result<std::string> Upload::finish() && {
  if (written == expected) {
    // fsync is Linux's full flush to the device (what F_FULLFSYNC adds on macOS).
    while (::fsync(file.get()) != 0) {
      if (errno != EINTR) return std::unexpected(last_os_error());
    }
    file.reset();
    return std::move(path);
  }
  if (path_names_file(path, file.get())) ::unlink(path.c_str());
  file.reset();
  return fail("fichier incomplet");
}

std::string sanitize_file_name(std::string_view name) {
  // The name is UTF-8, so the C1 controls are exactly the pairs C2 80 … C2 9F.
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F) continue;
    if (byte == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    if (std::string_view("<>:\"|?*").find(name[i]) != std::string_view::npos) continue;
    out.push_back(name[i]);
  }
  return out;
}

Result<Upload> open_upload_target(std::string_view name, std::uint64_t size,
                                  std::optional<std::string_view> dir) {
  auto folder = destination_folder(dir);
  if (!folder) return std::unexpected(folder.error());
  const std::optional<std::string> cleaned = clean_file_name(name);
  if (!cleaned) return fail("nom de fichier invalide");
  std::string path = join(*folder, free_name(*folder, *cleaned));
  // O_EXCL: a name taken since the check above fails instead of being overwritten, and with
  // O_NOFOLLOW a link in the final component is never written through.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error = errno;
    if (error == EEXIST && is_link(path)) return fail(std::string(kDanglingLink));
    return std::unexpected(os_error(error));
  }
  return Upload{.path = std::move(path), .expected = size, .written = 0, .file = UniqueFd(fd)};
}

Json handle_file_message(const json::Value& message, std::optional<Upload>& upload) {
  if (const std::string* kind = json::as_string(json::find_member(message, "t"))) {
    if (*kind == "file_start") return start_upload(message, upload);
    if (*kind == "file_end") return end_upload(upload);
  }
  return file_error("message inconnu");
}

std::optional<Json> handle_file_chunk(std::optional<Upload>& upload,
                                      std::span<const std::uint8_t> bytes) {
  if (!upload) return std::nullopt;
  Status written;
  if (bytes.size() > upload->expected - upload->written) {
    written = fail("fichier plus long qu'annoncé");
  } else {
    upload->written += bytes.size();
    written = write_all(upload->file.get(), bytes);
  }
  if (written) return std::nullopt;
  upload.reset();  // the partly written file stays on disk
  return file_error(written.error().message());
}

}  // namespace qa
