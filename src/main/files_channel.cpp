#include "main/files_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "browse/list_dir.h"
#include "browse/pages.h"
#include "browse/path_text.h"
#include "browse/roots.h"
#include "core/json_reader.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "webrtc/data_channel.h"

namespace qa {
namespace {

constexpr std::string_view kNotAFile = "seuls les fichiers peuvent être récupérés";
constexpr std::string_view kListingTooLarge = "page de liste trop grande pour un message";
constexpr std::string_view kDownloadInterrupted = "téléchargement interrompu";

std::string path_member(const json::Value& request) {
  const std::string* path = json::as_string(json::find_member(request, "path"));
  return path != nullptr ? *path : std::string();
}

struct DownloadFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};

// Opens a regular file for reading. The path's status is read first (links followed) and
// anything but a regular file is refused unopened: opening alone acts on some files (it
// releases a writer waiting on a named pipe, arms a watchdog, rewinds a tape). The open itself
// does not wait (O_NONBLOCK), and the opened file must still be the regular file whose status
// was read, so that a name swapped in between is refused the same way. The descriptor stays
// non-blocking: a few "regular" files (/proc/kmsg) would otherwise hold a read until something
// new comes, for good.
Result<DownloadFile> open_for_download(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::unexpected(os_error(EINVAL));
  const std::string c_path(path);
  struct stat named {};
  if (::stat(c_path.c_str(), &named) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(named.st_mode)) return fail(std::string(kNotAFile));
  UniqueFd fd(::open(c_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::unexpected(last_os_error());
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
    return fail(std::string(kNotAFile));
  }
  return DownloadFile{std::move(fd), static_cast<std::uint64_t>(opened.st_size)};
}

bool fits_one_message(const Json& message) {
  return to_compact_json(message).size() <= webrtc::kMaxMessageSize;
}

// "list_error" echoes the path as received, which the console may have made longer than a
// message can carry (the system refuses such a path: "File name too long"). The echo is then cut
// at a character boundary to the longest prefix with which the reply fits; the console matches
// the reply to its request by that prefix.
Json list_error(std::string_view error, std::string_view path) {
  auto message = [&](size_t keep) {
    return Json{{"error", error}, {"path", path.substr(0, keep)}, {"t", "list_error"}};
  };
  auto boundary = [&](size_t cut) {
    while (cut > 0 && cut < path.size() && is_utf8_continuation(path[cut])) --cut;
    return cut;
  };
  if (fits_one_message(message(path.size()))) return message(path.size());
  size_t low = 0;             // fits
  size_t high = path.size();  // does not fit
  while (high - low > 1) {
    const size_t middle = low + (high - low) / 2;
    if (fits_one_message(message(boundary(middle)))) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return message(boundary(low));
}

Json download_error(std::string_view message) {
  return Json{{"error", message}, {"t", "download_error"}};
}

}  // namespace

Result<std::optional<size_t>> read_download_chunk(int fd, std::span<std::uint8_t> buffer,
                                                  const MessageSink& sink) {
  for (;;) {
    if (sink.ended()) return std::nullopt;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(last_os_error());
    pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
    const int timeout = static_cast<int>(kDownloadWaitSlice.count());
    if (::poll(&readable, 1, timeout) < 0 && errno != EINTR) {
      return std::unexpected(last_os_error());
    }
  }
}

json::Value parse_files_request(std::string_view payload) {
  auto value =
      json::decode_document(payload, [](json::Reader& reader) { return reader.read_value(); });
  if (!value) return json::Value{nullptr};
  return std::move(*value);
}

Status serve_files_request(MessageSink& sink, std::string_view payload,
                           std::optional<Upload>& upload) {
  const json::Value request = parse_files_request(payload);
  if (const std::string* kind = json::as_string(json::find_member(request, "t"))) {
    if (*kind == "list") return serve_listing(sink, path_member(request));
    if (*kind == "download") return serve_download(sink, path_member(request));
  }
  return send_json(sink, handle_file_message(request, upload));
}

Status serve_file_chunk(MessageSink& sink, std::span<const std::uint8_t> bytes,
                        std::optional<Upload>& upload) {
  if (std::optional<Json> reply = handle_file_chunk(upload, bytes)) return send_json(sink, *reply);
  return {};
}

Status serve_listing(MessageSink& sink, std::string_view path) {
  std::vector<BrowseEntry> entries;
  Json parent = nullptr;
  if (path.empty()) {
    entries = browse_roots();
  } else {
    auto listed = list_dir(path);
    if (!listed) return send_json(sink, list_error(listed.error().message(), path));
    entries = std::move(*listed);
    if (auto text = parent_path(path)) parent = utf8_lossy(*text);
  }
  const auto pages = paginate_entries(std::move(entries), kListingPageBudget);
  for (size_t i = 0; i < pages.size(); ++i) {
    Json page_entries = Json::array();
    for (const BrowseEntry& entry : pages[i]) page_entries.push_back(entry.to_json());
    const Json message{{"done", i + 1 == pages.size()},
                       {"entries", std::move(page_entries)},
                       {"first", i == 0},
                       {"parent", parent},
                       {"path", path},
                       {"t", "listing"}};
    // Only a folder whose path and entries are mostly escaped control characters gets here: the
    // page cannot be sent, and a reply that can takes its place.
    // Serialized once: the size check and the send share the text.
    const std::string text = to_compact_json(message);
    if (text.size() > webrtc::kMaxMessageSize) {
      return send_json(sink, list_error(kListingTooLarge, path));
    }
    if (auto sent = sink.send_text(text); !sent) return sent;
  }
  return {};
}

Status serve_download(MessageSink& sink, std::string_view path) {
  auto file = open_for_download(path);
  if (!file) return send_json(sink, download_error(file.error().message()));
  const std::optional<std::string_view> name = path_file_name(path);
  const Json start{{"name", name ? utf8_lossy(*name) : std::string()},
                   {"size", file->size},
                   {"t", "download_start"}};
  if (auto sent = send_json(sink, start); !sent) return sent;
  std::vector<std::uint8_t> buffer(kDownloadChunkSize);
  // Read to the end of the file whatever its announced size: a growing file sends more.
  // An endless file (/proc/self/pagemap) streams until the channel ends, and no further.
  for (;;) {
    auto count = read_download_chunk(file->fd.get(), buffer, sink);
    if (!count) return send_json(sink, download_error(count.error().message()));
    if (!*count) return fail(std::string(kDownloadInterrupted));
    if (**count == 0) return send_json(sink, Json{{"t", "download_end"}});
    if (auto sent = sink.send_binary(std::span(buffer).first(**count)); !sent) return sent;
  }
}

}  // namespace qa
