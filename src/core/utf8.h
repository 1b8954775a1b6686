#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qa {

bool is_valid_utf8(std::string_view bytes);

// Valid UTF-8 is returned unchanged; every maximal ill-formed subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Length in bytes of the UTF-8 sequence that starts at bytes[i] when it is well formed, else 0.
size_t utf8_sequence_length(std::string_view bytes, size_t i);

// The scalar value of the well-formed sequence at bytes[i], whose length utf8_sequence_length
// gave.
char32_t utf8_scalar_at(std::string_view bytes, size_t i, size_t length);

// The Unicode scalar values of valid UTF-8; none when any sequence is ill-formed.
std::optional<std::u32string> decode_utf8(std::string_view bytes);

// A byte that continues a sequence rather than starting one: text cut before it would split a
// character.
constexpr bool is_utf8_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, char32_t scalar);

}  // namespace qa
