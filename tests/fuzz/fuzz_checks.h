#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace qa::fuzz {

// A broken property is a crash, so that libFuzzer keeps the input.
inline void require(bool holds, std::string_view what) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

// "… at line L column C" with L >= 1.
inline bool ends_with_position(const std::string& message) {
  const size_t at = message.rfind(" at line ");
  if (at == std::string::npos) return false;
  const std::string_view rest = std::string_view(message).substr(at + 9);
  const size_t column = rest.find(" column ");
  if (column == std::string_view::npos || column == 0 || rest[0] == '0') return false;
  const auto digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return digits(rest.substr(0, column)) && digits(rest.substr(column + 8));
}

inline std::string_view bytes(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace qa::fuzz
