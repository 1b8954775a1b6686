#include "support/unprivileged/unprivileged.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/unique_fd.h"
#include "support/child_process/child_process.h"

namespace qa::test {

namespace {

struct Account {
  uid_t uid;
  gid_t gid;
};

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// In the child: becomes `account` (when given), checks that `folder` is reachable, runs `body`.
// Exit status 0: the pipe holds what `body` returned; 1: it holds why `body` did not run.
[[noreturn]] void child(int out, std::optional<Account> account, const std::string& folder,
                        const std::function<std::string()>& body) {
  auto give_up = [&](std::string_view step) {
    write_all(out, fmt::format("{}: {}", step, std::strerror(errno)));
    ::_exit(1);
  };
  if (account) {
    // Groups first: once the user is changed there is no right left to change them.
    if (::setgroups(0, nullptr) != 0) give_up("setgroups");
    if (::setgid(account->gid) != 0) give_up("setgid");
    if (::setuid(account->uid) != 0) give_up("setuid");
  }
  if (::access(folder.c_str(), R_OK | W_OK | X_OK) != 0) {
    give_up(fmt::format("the unprivileged child cannot use {}", folder));
  }
  write_all(out, body());
  // No exit handlers: they belong to the test program, which goes on in the parent.
  ::_exit(0);
}

}  // namespace

Result<std::string> run_unprivileged(const std::string& folder,
                                     const std::function<std::string()>& body) {
  std::optional<Account> account;
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) return fail("no user \"nobody\" to run the case as");
    account = Account{nobody->pw_uid, nobody->pw_gid};
    if (::chown(folder.c_str(), account->uid, account->gid) != 0)
      return std::unexpected(last_os_error());
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(last_os_error());
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(last_os_error());
  if (pid == 0) {
    read_end.reset();
    child(write_end.get(), account, folder, body);
  }
  write_end.reset();
  const std::string output = test_support::read_all(read_end.get());
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return output;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1) return fail(output);
  return fail(fmt::format("the unprivileged child ended abnormally (status {:#x})", status));
}

}  // namespace qa::test
