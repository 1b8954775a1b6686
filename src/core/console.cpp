#include "core/console.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/utf8.h"

namespace qa {
namespace {

constexpr std::string_view kCutMark = " […]";

// The C0 and C1 controls and DEL; the bidirectional embeddings, overrides, isolates and the
// implicit direction marks (U+200E, U+200F, U+061C), which reorder what follows on the line, so
// that a name could show reversed or disguised; and the line and paragraph separators
// (U+2028, U+2029), which some terminals break the line at.
bool is_escaped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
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

std::string echoed(std::string_view text) {
  if (text.size() <= kMaxEchoed) return std::string(text);
  size_t cut = kMaxEchoed;
  // Back to the start of the sequence that the bound falls in (at most three bytes back).
  for (size_t back = 0; back < 3 && cut > 0 && is_utf8_continuation(text[cut]); ++back) --cut;
  return std::string(text.substr(0, cut)) + "…";
}

void StdConsole::out(std::string_view line) {
  write_line(stdout, line);
}

void StdConsole::err(std::string_view line) {
  write_line(stderr, line);
}

}  // namespace qa
