/*
 * Starts and stops a private Xvfb server and runs X clients against it. start() forks the server
 * with a pipe placed on descriptor 3 and a temporary log file as its standard error, reads the
 * display number the server writes to the pipe, and keeps the pid. stop(), called by the
 * destructor, terminates and reaps it. run() forks any program with DISPLAY pointing at this
 * server and collects its standard output. add_monitor and remove_monitor drive xrandr through
 * run(), and default_monitor_off_ makes sure the default output is switched off only once.
 */
#include "support/xvfb/xvfb.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "support/temp_folder/temp_folder.h"

// Passed to execvpe so children inherit the test's environment.
extern char** environ;

namespace qa::test_support {

namespace {

using namespace std::chrono_literals;

// Owns one descriptor and closes it on destruction; move-assignment swaps, so the previous
// descriptor passes to other and is closed when other is destroyed.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Waits for the child and returns its exit status, -1 when it did not exit normally.
int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // Only an interrupted wait is retried; any other failure, such as a pid already reaped, yields
    // -1.
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool wait_with_timeout(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for, which counts as ended; on timeout the
    // process is left unreaped.
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// The child's side of fork(): only async-signal-safe calls until exec.
[[noreturn]] void exec_child(char* const argv[], char* const envp[], int out_fd, int err_fd,
                             int keep_fd, int keep_as) {
  // A test killed from outside must not leave its server behind, holding the test's pipes open.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (out_fd >= 0) ::dup2(out_fd, STDOUT_FILENO);
  if (err_fd >= 0) ::dup2(err_fd, STDERR_FILENO);
  if (keep_fd >= 0) {
    // Every descriptor here is created close-on-exec; dup2 onto its own number changes nothing, so
    // the flag is cleared directly, while a dup2 copy onto another number never has it set.
    if (keep_fd == keep_as) {
      ::fcntl(keep_fd, F_SETFD, 0);
    } else {
      ::dup2(keep_fd, keep_as);
    }
  }
  // Standard input is /dev/null so the child never reads the test's input.
  int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
  ::execvpe(argv[0], argv, envp);
  ::_exit(127);
}

// The pointers point into strings, which must outlive the result and stay unchanged; the trailing
// nullptr ends the array for exec.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<std::unique_ptr<Xvfb>> Xvfb::start(uint32_t width, uint32_t height) {
  char log_template[] = "/tmp/qa-xvfb-XXXXXX";
  // mkostemp fills in the XXXXXX of log_template in place, which is why the path is read back from
  // it afterwards.
  Fd log_fd(::mkostemp(log_template, O_CLOEXEC));
  if (log_fd.get() < 0) return std::unexpected(last_os_error().context("Xvfb log file"));
  std::string log_path = log_template;

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(last_os_error());
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);

  // The server writes its display number on this descriptor once it accepts clients.
  constexpr int kDisplayFd = 3;
  // The display fd argument matches kDisplayFd, where exec_child puts the pipe's write end; 800 by
  // 600 gives "800x600x24".
  std::vector<std::string> args = {
      "Xvfb",      "-displayfd", std::to_string(kDisplayFd),
      "-screen",   "0",          fmt::format("{}x{}x24", width, height),
      "-nolisten", "tcp",        "-noreset"};
  auto argv = c_strings(args);

  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(last_os_error().context("fork"));
  if (pid == 0) exec_child(argv.data(), environ, -1, log_fd.get(), write_end.get(), kDisplayFd);
  // With the parent's copy closed, a server that exits without writing produces end-of-file rather
  // than a read that blocks forever.
  write_end.reset();

  std::string number;
  auto deadline = std::chrono::steady_clock::now() + 15s;
  // Reads until the newline; "1\n" becomes the display ":1".
  while (number.empty() || number.back() != '\n') {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{read_end.get(), POLLIN, 0};
    // Once the deadline has passed, ready is 0 without polling.
    int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    char buffer[32];
    ssize_t n = ready > 0 ? ::read(read_end.get(), buffer, sizeof buffer) : 0;
    // Covers a timeout, a poll or read error, and end-of-file from a server that exited; " in
    // time" is added only when the wait timed out.
    if (n <= 0) {
      ::kill(pid, SIGKILL);
      wait_exit(pid);
      std::string log = test::read_file(log_path);
      ::unlink(log_path.c_str());
      return fail(fmt::format("Xvfb did not start{}: {}", ready == 0 ? " in time" : "", log));
    }
    number.append(buffer, static_cast<size_t>(n));
  }
  number.pop_back();
  return std::unique_ptr<Xvfb>(new Xvfb(pid, ":" + number, log_path, width, height));
}

Xvfb::Xvfb(pid_t pid, std::string display, std::string log_path, uint32_t width, uint32_t height)
    : pid_(pid),
      display_(std::move(display)),
      log_path_(std::move(log_path)),
      width_(width),
      height_(height) {}

Xvfb::~Xvfb() {
  stop();
}

void Xvfb::stop() {
  // stop runs again from the destructor; with pid_ at -1 that second call does nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // The server gets five seconds after SIGTERM before it is killed.
  if (!wait_with_timeout(pid_, 5s)) {
    ::kill(pid_, SIGKILL);
    wait_exit(pid_);
  }
  pid_ = -1;
  ::unlink(log_path_.c_str());
}

Result<CommandOutput> Xvfb::run(const std::vector<std::string>& argv_in,
                                bool discard_stderr) const {
  // c_strings needs mutable strings, so argv_in is copied.
  std::vector<std::string> args = argv_in;
  auto argv = c_strings(args);
  std::vector<std::string> env;
  // Any inherited DISPLAY is dropped so that the one added below is the only one.
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  }
  env.push_back("DISPLAY=" + display_);
  auto envp = c_strings(env);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(last_os_error());
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);
  // Left at -1 unless stderr is discarded, so exec_child keeps the test's standard error.
  Fd null_fd(discard_stderr ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1);
  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(last_os_error().context("fork"));
  if (pid == 0) exec_child(argv.data(), envp.data(), write_end.get(), null_fd.get(), -1, -1);
  // Closing the parent's copy lets the read loop see end-of-file once the child and whatever
  // inherited the pipe have exited.
  write_end.reset();

  CommandOutput result;
  char buffer[4096];
  // Output is drained before waiting, so a child that fills the pipe does not block forever.
  for (;;) {
    ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buffer, static_cast<size_t>(n));
  }
  result.exit_status = wait_exit(pid);
  return result;
}

Status Xvfb::add_monitor(const std::string& name, uint32_t width, uint32_t height, int32_t x,
                         int32_t y, bool primary) {
  if (!default_monitor_off_) {
    // Xvfb's automatic monitor covers the whole screen and cannot be deleted; switching its
    // output off removes it and leaves the screen's size alone (xrandr then fails to shrink the
    // screen and exits nonzero, which is expected).
    auto off = run({"xrandr", "--output", "screen", "--off"}, /*discard_stderr=*/true);
    // Only failing to run xrandr is an error; its nonzero exit is ignored, as described above.
    if (!off) return std::unexpected(off.error());
    default_monitor_off_ = true;
  }
  // Physical size in millimetres at 96 dots per inch; only the pixel rectangle matters here.
  auto mm = [](uint32_t pixels) { return pixels * 254 / 960; };
  // MAIN gives "1920/508x1200/317+1280+0"; the leading "*" added below marks the primary monitor.
  std::string geometry =
      fmt::format("{}/{}x{}/{}{:+d}{:+d}", width, mm(width), height, mm(height), x, y);
  auto out = run({"xrandr", "--setmonitor", (primary ? "*" : "") + name, geometry, "none"});
  if (!out) return std::unexpected(out.error());
  if (out->exit_status != 0) {
    return fail(
        fmt::format("xrandr --setmonitor {} {} failed ({})", name, geometry, out->exit_status));
  }
  return {};
}

Status Xvfb::remove_monitor(const std::string& name) {
  auto out = run({"xrandr", "--delmonitor", name});
  if (!out) return std::unexpected(out.error());
  if (out->exit_status != 0) return fail(fmt::format("xrandr --delmonitor {} failed", name));
  return {};
}

Status Xvfb::add_monitors(const std::vector<Monitor>& monitors) {
  for (const Monitor& m : monitors) {
    // Stops at the first failure, leaving any earlier monitors in place.
    if (auto added = add_monitor(m.name, m.width, m.height, m.x, m.y, m.primary); !added) {
      return added;
    }
  }
  return {};
}

Result<std::unique_ptr<Xvfb>> start_three_monitors() {
  auto server = Xvfb::start(3200, 1200);
  if (!server) return server;
  auto added = (*server)->add_monitors({{"MAIN", 1920, 1200, 1280, 0, true},
                                        {"BOTTOM", 1280, 176, 0, 1024},
                                        {"SIDE", 1280, 1024, 0, 0}});
  // The server owned by server is destroyed on this return, which stops it.
  if (!added) return std::unexpected(added.error());
  return server;
}

}  // namespace qa::test_support
