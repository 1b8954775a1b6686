/*
 * Builds error chains and the system's error texts, and ends the program on fatal conditions.
 */
#include "core/error.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qa {

Error Error::context(std::string outer) const& {
  // Copies this error, then lets the rvalue overload insert the outer text at the front of the
  // copy's chain.
  return Error(*this).context(std::move(outer));
}

Error Error::context(std::string outer) && {
  chain_.insert(chain_.begin(), std::move(outer));
  return std::move(*this);
}

std::string Error::long_form() const {
  // The constructor puts one message in chain_, and context only inserts before it, so the
  // outermost text comes first.
  std::string out = chain_.front();
  for (size_t i = 1; i < chain_.size(); ++i) {
    out += ": ";
    out += chain_[i];
  }
  return out;
}

std::string os_error_text(int errnum) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, errnum);
}

Error os_error(int errnum) {
  return Error(os_error_text(errnum));
}

Error last_os_error() {
  return os_error(errno);
}

void fatal(std::string_view what, std::string_view detail) {
  if (detail.empty()) {
    fmt::print(stderr, "{}\n", what);
  } else {
    fmt::print(stderr, "{}: {}\n", what, detail);
  }
  // abort is not required to flush stdio streams, so the message is flushed before it.
  std::fflush(stderr);
  std::abort();
}

}  // namespace qa
