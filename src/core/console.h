#pragma once

#include <string_view>

namespace qa {

// Where lines for people go: progress on standard output, failures on standard error. Each line is
// written whole with its line feed, then flushed, so lines of different threads never mix.
class Console {
 public:
  virtual ~Console() = default;
  virtual void out(std::string_view line) = 0;
  virtual void err(std::string_view line) = 0;
};

class StdConsole final : public Console {
 public:
  void out(std::string_view line) override;
  void err(std::string_view line) override;
};

}  // namespace qa
