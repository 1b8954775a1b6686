#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qa {

// The line as it may reach a terminal: text from outside (the technician's messages, the
// service's replies, file names) must not move the cursor, clear the screen, forge a line of its
// own or reorder what the terminal shows. Each control character (C0, DEL, C1), each
// bidirectional control (U+202A–U+202E, U+2066–U+2069, the marks U+200E, U+200F and U+061C) and
// the line and paragraph separators U+2028 and U+2029 are written escaped as \u{1b} or
// \u{202e}; bytes that are not UTF-8 become U+FFFD first. The line's own break is added by the
// Console, after this. A line longer than kMaxPrintedLine bytes once escaped is cut to that length,
// ending with " […]": a service or a console sending megabytes must not flood the terminal.
inline constexpr size_t kMaxPrintedLine = 4 * 1024 * 1024;
std::string printable_line(std::string_view line);

// Text from outside that a line or an error quotes (a console's unknown tag, a name, a path, a
// service's error body): its first kMaxEchoed bytes, cut between characters, followed by "…"
// when something was left out. A console repeating a message of 60,000 characters then costs
// a line of about a kilobyte each time, not the whole message.
inline constexpr size_t kMaxEchoed = 1024;
std::string echoed(std::string_view text);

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
