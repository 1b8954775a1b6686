/*
 * Reads environment variables as owned copies of getenv's text; env_text also treats a value that
 * is not valid UTF-8 as unset.
 */
#include "core/env.h"

#include <cstdlib>

#include "core/utf8.h"

namespace qa {

std::optional<std::string> env_raw(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_text(const char* name) {
  auto value = env_raw(name);
  if (value && !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace qa
