/*
 * Starts programs with fork and execvpe, without a shell, and offers two ways to use them.
 * run_command waits for the program to end and returns both output streams whole. ChildProcess
 * keeps the program running, with one reader thread per output stream that splits bytes into lines
 * under a shared mutex and wakes waiters through a condition variable. wait_out and wait_err sleep
 * on that condition until a matching line appears, the stream ends or time runs out. The
 * destructor closes stdin, kills and reaps an unfinished child, then joins the readers, which end
 * once every write end of the pipes is closed.
 */
#include "support/child_process/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace qa::test_support {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The pointers point into strings, so the result must not outlive strings or see it reallocate;
// the trailing nullptr ends argv and envp as execvpe expects.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Copies this process's environment, drops every variable named in changes, then appends
// name=value for each change that has a value. For example, {"HOME", nullopt} drops HOME and adds
// nothing. An entry without '=' uses the whole entry as its name.
std::vector<std::string> changed_environment(const EnvChanges& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& change : changes) replaced = replaced || change.first == name;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

// Gives -1 for any status other than a normal exit, such as death by signal.
int exit_status_of(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

Result<Pipe> make_pipe() {
  int fds[2];
  // O_CLOEXEC keeps both ends out of the executed program, except where dup2 copies one onto a
  // standard stream, since dup2's copy does not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_os_error().context("pipe"));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// fork and exec with the given standard streams. The child dies with the thread that forked it,
// so nothing outlives a test that is killed. Only async-signal-safe calls between fork and exec.
Result<pid_t> spawn(std::vector<std::string> args, std::vector<std::string> env, int in_fd,
                    int out_fd, int err_fd) {
  if (args.empty()) return fail("no program to run");
  auto argv = c_strings(args);
  auto envp = c_strings(env);
  // The parent's pid is taken before fork, so the child can tell whether the parent died before
  // the death signal was set.
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(last_os_error().context("fork"));
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent is already gone, the death signal set above would never fire, so the child
    // exits with 127 instead of running unwatched.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(in_fd, STDIN_FILENO);
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // The parent returns without waiting; reaping is left to the caller.
  return pid;
}

}  // namespace

// Retries reads interrupted by a signal and stops at end of file or on any other error, returning
// what was read so far.
std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

Result<CommandResult> run_command(const std::vector<std::string>& argv) {
  auto out = make_pipe();
  auto err = make_pipe();
  if (!out) return std::unexpected(out.error());
  if (!err) return std::unexpected(err.error());
  // With /dev/null as standard input, a child that reads it sees end of file at once.
  UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  auto pid = spawn(argv, changed_environment({}), null_in.get(), out->write_end.get(),
                   err->write_end.get());
  if (!pid) return std::unexpected(pid.error());
  // The parent's copies of the write ends must be closed here, or the reads below would never see
  // end of file while the parent still held them.
  out->write_end.reset();
  err->write_end.reset();
  CommandResult result;
  // Standard error is read on its own thread: a child that fills one pipe while the other is
  // being read would otherwise wait for ever.
  std::thread err_reader([&] { result.err = read_all(err->read_end.get()); });
  result.out = read_all(out->read_end.get());
  err_reader.join();
  int status = 0;
  // The child is reaped only after both streams are read, retrying on EINTR.
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_status = exit_status_of(status);
  return result;
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const std::vector<std::string>& argv,
                                                          const Options& options) {
  auto in = make_pipe();
  auto out = make_pipe();
  auto err = make_pipe();
  if (!in) return std::unexpected(in.error());
  if (!out) return std::unexpected(out.error());
  if (!err) return std::unexpected(err.error());
  UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // Without with_stdin the child reads /dev/null, and the unused pipe's ends close when start
  // returns.
  int child_in = options.with_stdin ? in->read_end.get() : null_in.get();
  auto pid = spawn(argv, changed_environment(options.env), child_in, out->write_end.get(),
                   err->write_end.get());
  if (!pid) return std::unexpected(pid.error());

  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = *pid;
  if (options.with_stdin) child->stdin_ = std::move(in->write_end);
  int out_fd = out->read_end.get();
  int err_fd = err->read_end.get();
  // Each reader thread owns its read end through the moved-in UniqueFd, so the descriptor closes
  // when the thread's lambda is destroyed. The fd number is taken before the move, since the
  // moved-from read_end no longer holds it.
  child->out_reader_ = std::thread([raw = child.get(), out_fd, owned = std::move(out->read_end)] {
    raw->read_stream(out_fd, &ChildProcess::out_);
  });
  child->err_reader_ = std::thread([raw = child.get(), err_fd, owned = std::move(err->read_end)] {
    raw->read_stream(err_fd, &ChildProcess::err_);
  });
  // On return, the parent's write ends of out and err close along with the Pipe objects, leaving
  // the child as their only writer.
  return child;
}

ChildProcess::~ChildProcess() {
  // Closing stdin first gives a child that is waiting for input its end of file.
  stdin_.reset();
  // Only a child that has not been reaped is killed; wait_exit then reaps it, waiting up to 10 s.
  if (!exit_status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait_exit(10s);
  }
  // The readers end when every holder of the pipes' write ends is gone; a grandchild that kept
  // them would hold the test here, which the parent-death signal rules out for our own children.
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

void ChildProcess::read_stream(int fd, Stream ChildProcess::*stream) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The lock is taken only after read returns, so waiters are not blocked while this thread
    // sleeps in read.
    std::lock_guard lock(mutex_);
    Stream& s = this->*stream;
    if (n <= 0) {
      // At end of stream, an unterminated last line is kept as a line of its own.
      if (!s.partial.empty()) s.lines.push_back(std::move(s.partial));
      s.ended = true;
      changed_.notify_all();
      return;
    }
    s.partial.append(buffer, static_cast<size_t>(n));
    // Splits every complete line out of partial. For example, reading "a\nb" yields the line "a"
    // and leaves "b" until more data comes or the stream ends.
    for (size_t newline; (newline = s.partial.find('\n')) != std::string::npos;) {
      s.lines.push_back(s.partial.substr(0, newline));
      s.partial.erase(0, newline + 1);
    }
    changed_.notify_all();
  }
}

Status ChildProcess::write_line(std::string_view line) {
  if (!stdin_) return fail("the child's standard input is closed");
  std::string whole(line);
  whole.push_back('\n');
  std::string_view rest = whole;
  // Loops until every byte is written, since write can accept only part of the buffer.
  while (!rest.empty()) {
    ssize_t n = ::write(stdin_.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_os_error().context("write to the child"));
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::vector<std::string> ChildProcess::out_lines() const {
  std::lock_guard lock(mutex_);
  return out_.lines;
}

std::vector<std::string> ChildProcess::err_lines() const {
  std::lock_guard lock(mutex_);
  return err_.lines;
}

std::string ChildProcess::transcript() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const auto& line : out_.lines) text += "out: " + line + "\n";
  for (const auto& line : err_.lines) text += "err: " + line + "\n";
  return text;
}

std::optional<size_t> ChildProcess::wait_lines(Stream ChildProcess::*stream,
                                               const std::function<bool(std::string_view)>& match,
                                               std::chrono::milliseconds timeout,
                                               size_t from) const {
  auto deadline = Clock::now() + timeout;
  std::unique_lock lock(mutex_);
  // next starts at from and only moves forward, so lines already checked are not tested again
  // after a wake-up.
  for (size_t next = from;;) {
    const Stream& s = this->*stream;
    for (; next < s.lines.size(); ++next) {
      if (match(s.lines[next])) return next;
    }
    // All remaining lines are checked before ended or the deadline is tested, so a match that
    // arrived together with the end of the stream is still found.
    if (s.ended || Clock::now() >= deadline) return std::nullopt;
    // Wakes when a reader signals changed_ or at the deadline; a spurious wake-up only rescans
    // from next.
    changed_.wait_until(lock, deadline);
  }
}

std::optional<size_t> ChildProcess::wait_out(const std::function<bool(std::string_view)>& match,
                                             std::chrono::milliseconds timeout, size_t from) const {
  return wait_lines(&ChildProcess::out_, match, timeout, from);
}

std::optional<size_t> ChildProcess::wait_err(const std::function<bool(std::string_view)>& match,
                                             std::chrono::milliseconds timeout, size_t from) const {
  return wait_lines(&ChildProcess::err_, match, timeout, from);
}

size_t ChildProcess::status_number(std::string_view field) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The field name must be followed directly by a colon, so a longer field that merely starts
    // with the name does not match. strtoull skips the whitespace after the colon and stops at a
    // unit such as " kB".
    if (line.size() > field.size() && line.starts_with(field) && line[field.size()] == ':') {
      return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  // Returns 0 when the file cannot be opened, as after the child is reaped, or when the field is
  // absent.
  return 0;
}

void ChildProcess::send_signal(int signal_number) const {
  // No signal is sent once the exit has been reaped, since the pid may then belong to another
  // process.
  if (pid_ > 0 && !exit_status_) ::kill(pid_, signal_number);
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (exit_status_) return exit_status_;
  auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    // Polls with WNOHANG every 10 ms until the deadline instead of blocking.
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_status_ = exit_status_of(status);
      return exit_status_;
    }
    // A waitpid error other than EINTR, such as no child left to reap, is recorded as -1 so that
    // later calls return it at once.
    if (done < 0 && errno != EINTR) {
      exit_status_ = -1;
      return exit_status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

bool ChildProcess::running() {
  // A zero timeout makes wait_exit poll exactly once.
  return !wait_exit(0ms).has_value();
}

std::function<bool(std::string_view)> contains(std::string text) {
  return [text = std::move(text)](std::string_view line) {
    return line.find(text) != std::string_view::npos;
  };
}

}  // namespace qa::test_support
