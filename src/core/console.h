#pragma once

#include <string>
#include <string_view>

namespace qa {

// The line as it may reach a terminal: text from outside (the technician's messages, the
// service's replies, file names) must not move the cursor, clear the screen or forge a line of
// its own. Each control character (C0, DEL, C1) is written escaped as \u{1b}; bytes that are not
// UTF-8 become U+FFFD first. The line's own break is added by the Console, after this.
std::string printable_line(std::string_view line);

// Where lines for people go: progress on standard output, failures on standard error. Each line is
// written whole with its line feed, then flushed, so lines of different threads never mix.
// StdConsole writes every line through printable_line.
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
