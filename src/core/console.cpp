#include "core/console.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/utf8.h"

namespace qa {
namespace {

constexpr std::string_view kCutMark = " […]";

// The C0 and C1 controls and DEL, and the bidirectional embeddings, overrides and isolates:
// these last reorder what follows on the line, so a name could show reversed or disguised.
bool is_escaped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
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
  out.reserve(std::min(text.size(), kMaxPrintedLine) + 1);
  size_t cut = std::string::npos;
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8_sequence_length(text, i);
    const char32_t c = utf8_scalar_at(text, i, length);
    const std::string escaped =
        is_escaped(c) ? fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c)) : std::string();
    const std::string_view piece =
        escaped.empty() ? std::string_view(text).substr(i, length) : std::string_view(escaped);
    // Cut between characters, never inside one or inside an escape, where the mark still fits.
    if (cut == std::string::npos && out.size() + piece.size() > kMaxPrintedLine - kCutMark.size()) {
      cut = out.size();
    }
    if (out.size() + piece.size() > kMaxPrintedLine) {
      out.resize(cut);
      out += kCutMark;
      break;
    }
    out += piece;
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
