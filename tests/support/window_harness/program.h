#pragma once

// A program started by a test with a changed environment, its standard output and error kept in
// files. Killed (by its pid) if still running when released.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace qa::test_support {

// name, value; nullopt removes the variable.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

class Program {
 public:
  // Output goes to <output_prefix>.out and <output_prefix>.err.
  static Result<std::unique_ptr<Program>> start(const std::string& path, const EnvChanges& env,
                                                const std::string& output_prefix);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The exit status once it has ended (-1 after a signal); nullopt if still running at the timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  std::string out() const;
  std::string err() const;

 private:
  Program(pid_t pid, std::string output_prefix)
      : pid_(pid), output_prefix_(std::move(output_prefix)) {}

  pid_t pid_;
  std::string output_prefix_;
  std::optional<int> status_;
};

}  // namespace qa::test_support
