#include "core/console.h"

#include <cstdio>
#include <string>

namespace qa {
namespace {

void write_line(std::FILE* stream, std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  // One fwrite holds the stream's lock for the whole line.
  std::fwrite(whole.data(), 1, whole.size(), stream);
  std::fflush(stream);
}

}  // namespace

void StdConsole::out(std::string_view line) {
  write_line(stdout, line);
}

void StdConsole::err(std::string_view line) {
  write_line(stderr, line);
}

}  // namespace qa
