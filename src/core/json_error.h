#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace qa::json {

// The reader's own syntax failures, one text each (json_error.cpp).
enum class ErrorCode : uint8_t {
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  EofWhileParsingValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedSomeIdent,
  ExpectedSomeValue,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicodeCodePoint,
  ControlCharacterWhileParsingString,
  KeyMustBeAString,
  LoneLeadingSurrogateInHexEscape,
  TrailingComma,
  TrailingCharacters,
  UnexpectedEndOfHexEscape,
  RecursionLimitExceeded,
};

std::string_view error_code_text(ErrorCode code);

// Line counted from 1; column = bytes of that line before the point where the reader stopped.
struct Position {
  size_t line = 0;
  size_t column = 0;
};

// One decoding failure. Syntax failures are born with their position; a decoder's finding
// ("invalid type: …") is born without one and gets it from the reader (Reader::fix_position),
// unless it is about data that the reader has already left behind, which then stays without.
class DecodeError {
 public:
  DecodeError(ErrorCode code, Position at) : text_(error_code_text(code)), at_(at) {}
  explicit DecodeError(std::string text) : text_(std::move(text)) {}

  bool has_position() const { return at_.has_value(); }
  DecodeError at(Position position) const& { return DecodeError(text_, position); }

  // The text, followed by " at line L column C" when the position is known.
  std::string message() const;
  Error to_error() const { return Error(message()); }

 private:
  DecodeError(std::string text, Position at) : text_(std::move(text)), at_(at) {}

  std::string text_;
  std::optional<Position> at_;
};

template <class T>
using DecodeResult = std::expected<T, DecodeError>;

inline std::unexpected<DecodeError> fail(DecodeError error) {
  return std::unexpected(std::move(error));
}

// The decoders' findings. `found` is a description of the value (json_value.h, describe).
DecodeError invalid_type(std::string_view found, std::string_view expected);
DecodeError invalid_value(std::string_view found, std::string_view expected);
DecodeError invalid_length(size_t length, std::string_view expected);
DecodeError missing_field(std::string_view name);
DecodeError duplicate_field(std::string_view name);

}  // namespace qa::json
