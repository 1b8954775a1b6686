#pragma once

// Programs that a test starts and watches from outside: argument vectors without a shell, a
// changed environment, standard output and error read line by line as they come, standard input
// for programs that take commands. A child still running when its owner is released is killed by
// its pid; a child also dies with the thread that started it (parent-death signal), so a test
// killed by its time limit leaves nothing behind.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/unique_fd.h"

namespace qa::test_support {

// name, value; nullopt removes the variable.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct CommandResult {
  int exit_status = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs a program to its end (looked up on PATH), with standard input empty.
Result<CommandResult> run_command(const std::vector<std::string>& argv);

// Everything that can still be read from `fd` (a pipe's read end, say) until its end or an error.
std::string read_all(int fd);

class ChildProcess {
 public:
  struct Options {
    EnvChanges env;
    bool with_stdin = false;  // else standard input is empty
  };

  static Result<std::unique_ptr<ChildProcess>> start(const std::vector<std::string>& argv,
                                                     const Options& options);
  static Result<std::unique_ptr<ChildProcess>> start(const std::vector<std::string>& argv) {
    return start(argv, Options{});
  }
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // One line on the child's standard input (a line feed is added).
  Status write_line(std::string_view line);

  std::vector<std::string> out_lines() const;
  std::vector<std::string> err_lines() const;
  // Both streams, for a failure message: "out: ...\nerr: ...".
  std::string transcript() const;

  // The index of the first line of standard output, from `from` on, for which `match` holds.
  // nullopt when the time ran out or the output ended first.
  std::optional<size_t> wait_out(const std::function<bool(std::string_view)>& match,
                                 std::chrono::milliseconds timeout, size_t from = 0) const;
  std::optional<size_t> wait_err(const std::function<bool(std::string_view)>& match,
                                 std::chrono::milliseconds timeout, size_t from = 0) const;

  // A number that /proc/<pid>/status gives the child ("Threads"; "VmRSS", in KiB); 0 once the
  // child is gone.
  size_t status_number(std::string_view field) const;

  void send_signal(int signal_number) const;
  // The exit status once it has ended (-1 after a signal); nullopt while it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  bool running();

 private:
  struct Stream {
    std::vector<std::string> lines;
    std::string partial;
    bool ended = false;
  };

  ChildProcess() = default;
  void read_stream(int fd, Stream ChildProcess::*stream);
  std::optional<size_t> wait_lines(Stream ChildProcess::*stream,
                                   const std::function<bool(std::string_view)>& match,
                                   std::chrono::milliseconds timeout, size_t from) const;

  pid_t pid_ = -1;
  std::optional<int> exit_status_;
  UniqueFd stdin_;
  std::thread out_reader_;
  std::thread err_reader_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Stream out_;
  Stream err_;
};

// Substring match, the common case of wait_out and wait_err.
std::function<bool(std::string_view)> contains(std::string text);

}  // namespace qa::test_support
