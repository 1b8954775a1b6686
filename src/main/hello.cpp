#include "main/hello.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/env.h"
#include "core/json_writer.h"
#include "core/utf8.h"

extern char** environ;

namespace qa {

namespace {

// The characters of the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

char32_t decode_at(std::string_view text, size_t i, size_t length) {
  auto byte = [&](size_t k) { return static_cast<char32_t>(static_cast<uint8_t>(text[i + k])); };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
      return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
             (byte(3) & 0x3F);
  }
}

// Valid UTF-8 in, without White_Space characters at either end.
std::string trim_unicode_white_space(std::string_view text) {
  size_t begin = text.size(), end = 0;
  for (size_t i = 0; i < text.size();) {
    size_t length = utf8_sequence_length(text, i);
    if (length == 0) length = 1;
    if (!is_white_space(decode_at(text, i, length))) {
      if (begin == text.size()) begin = i;
      end = i + length;
    }
    i += length;
  }
  if (begin >= end) return {};
  return std::string(text.substr(begin, end - begin));
}

// The standard output of `hostname` (found on the search path, run without a shell), or none
// when it cannot be run. Its exit status and standard error do not matter.
std::optional<std::string> hostname_output() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  char name[] = "hostname";
  char* argv[] = {name, nullptr};
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, name, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  if (spawned == 0) {
    char buffer[512];
    for (;;) {
      ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fds[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return out;
}

Json screens_json(const std::vector<ScreenInfo>& screens) {
  Json out = Json::array();
  for (const auto& screen : screens) out.push_back(screen.to_json());
  return out;
}

}  // namespace

std::string computer_name() {
  if (auto name = env_text("COMPUTERNAME")) return *name;
  if (auto name = env_text("HOSTNAME")) return *name;
  if (auto output = hostname_output(); output && is_valid_utf8(*output)) {
    return trim_unicode_white_space(*output);
  }
  return "Ordinateur";
}

std::string user_name() {
  if (auto name = env_text("USERNAME")) return *name;
  if (auto name = env_text("USER")) return *name;
  return {};
}

Result<std::string> hello_message(platform::Platform& platform, const ScreenState& state,
                                  std::string_view machine_id) {
  std::string hostname = computer_name();
  std::string user = user_name();
  auto screens = list_screens(platform);
  if (!screens) return std::unexpected(screens.error());
  uint64_t active = state.selected_index();
  Json message = Json::object();
  message["t"] = "hello";
  message["machine_id"] = std::string(machine_id);
  message["hostname"] = hostname;
  message["user"] = user;
  message["os"] = platform.os_name();
  message["screens"] = screens_json(*screens);
  message["active_screen"] = active;
  return to_compact_json(message);
}

Result<std::optional<std::string>> apply_screen_selection(platform::Platform& platform,
                                                          const ScreenState& state,
                                                          uint64_t index) {
  auto switching = state.zone->begin_switch();
  auto screens = list_screens(platform);
  if (!screens) return std::unexpected(screens.error());
  if (index >= screens->size()) return std::optional<std::string>();
  const ScreenInfo& screen = (*screens)[index];
  state.zone->store(zone_of(screen));
  state.selected->store(index, std::memory_order_relaxed);
  Json message = Json::object();
  message["t"] = "screen_changed";
  message["screens"] = screens_json(*screens);
  message["index"] = index;
  return std::optional<std::string>(to_compact_json(message));
}

}  // namespace qa
