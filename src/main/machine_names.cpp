#include "main/machine_names.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/env.h"
#include "core/unicode.h"
#include "core/unique_fd.h"
#include "core/utf8.h"

extern char** environ;

namespace qa {

namespace {

// The standard output of `hostname` (found on the search path, run without a shell), or none
// when it cannot be run. Its exit status and standard error do not matter.
std::optional<std::string> hostname_output() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  char name[] = "hostname";
  char* argv[] = {name, nullptr};
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, name, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  write_end.reset();  // so that the read ends when the child's copy closes
  if (spawned != 0) return std::nullopt;
  std::string out;
  char buffer[512];
  for (;;) {
    ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return out;
}

}  // namespace

std::string computer_name() {
  if (auto name = env_text("COMPUTERNAME")) return *name;
  if (auto name = env_text("HOSTNAME")) return *name;
  if (auto output = hostname_output(); output && is_valid_utf8(*output)) {
    return std::string(trim_white_space(*output));
  }
  return "Ordinateur";
}

std::string user_name() {
  if (auto name = env_text("USERNAME")) return *name;
  if (auto name = env_text("USER")) return *name;
  return {};
}

}  // namespace qa
