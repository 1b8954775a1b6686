#include "core/console.h"

#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "core/utf8.h"

namespace qa {
namespace {

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

void write_line(std::FILE* stream, std::string_view line) {
  std::string whole = printable_line(line);
  whole.push_back('\n');
  // One fwrite holds the stream's lock for the whole line.
  std::fwrite(whole.data(), 1, whole.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::string printable_line(std::string_view line) {
  const std::string text = utf8_lossy(line);
  std::string out;
  out.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8_sequence_length(text, i);
    const char32_t c = utf8_scalar_at(text, i, length);
    if (is_control(c)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

void StdConsole::out(std::string_view line) {
  write_line(stdout, line);
}

void StdConsole::err(std::string_view line) {
  write_line(stderr, line);
}

}  // namespace qa
