#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/console.h"

namespace qa::test {

// A Console that keeps every line, "out: …" or "err: …", in order, for any thread.
class LineRecorder final : public Console {
 public:
  void out(std::string_view line) override { add("out: ", line); }
  void err(std::string_view line) override { add("err: ", line); }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // Waits until a line equal to `line` has been written; false when the time ran out first.
  bool wait_for(std::string_view line, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return contains_locked(line); });
  }
  bool contains(std::string_view line) const {
    std::lock_guard lock(mutex_);
    return contains_locked(line);
  }
  // Lines that begin with `prefix`.
  std::vector<std::string> starting_with(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const auto& line : lines_) {
      if (line.starts_with(prefix)) found.push_back(line);
    }
    return found;
  }

 private:
  void add(std::string_view stream, std::string_view line) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::string(stream) + std::string(line));
    }
    changed_.notify_all();
  }
  bool contains_locked(std::string_view line) const {
    for (const auto& kept : lines_) {
      if (kept == line) return true;
    }
    return false;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace qa::test
