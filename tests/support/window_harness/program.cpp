/*
 * Spawns a test program with an edited copy of the environment, stdin from /dev/null and stdout
 * and stderr redirected into files. It then polls for the program's exit and reads the captured
 * output back. wait() caches the exit status, and the destructor kills and reaps the child only
 * while no status has been seen.
 */
#include "support/window_harness/program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "support/temp_folder/temp_folder.h"

extern char** environ;

namespace qa::test_support {

Result<std::unique_ptr<Program>> Program::start(const std::string& path, const EnvChanges& env,
                                                const std::string& output_prefix) {
  std::vector<std::string> entries;
  // Each inherited variable named in env is dropped, then those given a value are added back: with
  // env {{"HOME", nullopt}}, HOME disappears and nothing replaces it.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool changed = false;
    for (const auto& change : env) changed = changed || change.first == name;
    if (!changed) entries.push_back(std::move(entry));
  }
  for (const auto& [name, value] : env) {
    if (value) entries.push_back(name + "=" + *value);
  }
  // envp points into the strings held in entries, so entries must stay alive until posix_spawn
  // returns.
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string out_path = output_prefix + ".out";
  std::string err_path = output_prefix + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string program = path;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns an error number instead of setting errno.
  int error = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::unexpected(os_error(error).context("cannot start " + path));
  return std::unique_ptr<Program>(new Program(pid, output_prefix));
}

Program::~Program() {
  // A stored status means the child has already been reaped, so its pid must not be signalled.
  if (status_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::optional<int> Program::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int status = 0;
    // WNOHANG makes each poll return at once, and a zero timeout still polls once.
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

std::string Program::out() const {
  return test::read_file(output_prefix_ + ".out");
}
std::string Program::err() const {
  return test::read_file(output_prefix_ + ".err");
}

}  // namespace qa::test_support
