#include "ui/privacy_settings.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/detached_thread.h"

extern char** environ;

namespace qa::ui {

std::string privacy_settings_link(std::string_view anchor) {
  return "x-apple.systempreferences:com.apple.preference.security?" + std::string(anchor);
}

void open_privacy_settings(std::string_view anchor) {
  std::string link = privacy_settings_link(anchor);
  // `open` hands the link to the system and exits at once. Its exit must still be collected, or
  // it stays a zombie for the life of the program: a detached thread waits for it, so the window
  // never does. A double fork would avoid the thread but forks the whole window process (and
  // only async-signal-safe calls may follow a fork in a threaded program); ignoring SIGCHLD
  // would take the exit statuses from every other child of the program.
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  // Standard input, output and error are the program's; nothing else leaks into `open` (sockets
  // of the session, the identity file).
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  char name[] = "open";
  char* argv[] = {name, link.data(), nullptr};
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, name, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return;
  // Without a thread to spare, `open` stays a zombie until the program ends, which harms nothing
  // else.
  (void)spawn_detached([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  });
}

}  // namespace qa::ui
