/*
 * Gives the JSON reader's failures their texts. Each syntax ErrorCode maps to one fixed phrase,
 * and the decoders' findings are formatted from what was found and what was expected.
 * DecodeError::message appends the position only when one is known, so a finding about data the
 * reader has already passed reads without it.
 */
#include "core/json_error.h"

#include <fmt/format.h>

namespace qa::json {

std::string_view error_code_text(ErrorCode code) {
  switch (code) {
    case ErrorCode::EofWhileParsingList:
      return "EOF while parsing a list";
    case ErrorCode::EofWhileParsingObject:
      return "EOF while parsing an object";
    case ErrorCode::EofWhileParsingString:
      return "EOF while parsing a string";
    case ErrorCode::EofWhileParsingValue:
      return "EOF while parsing a value";
    case ErrorCode::ExpectedColon:
      return "expected `:`";
    case ErrorCode::ExpectedListCommaOrEnd:
      return "expected `,` or `]`";
    case ErrorCode::ExpectedObjectCommaOrEnd:
      return "expected `,` or `}`";
    case ErrorCode::ExpectedSomeIdent:
      return "expected ident";
    case ErrorCode::ExpectedSomeValue:
      return "expected value";
    case ErrorCode::InvalidEscape:
      return "invalid escape";
    case ErrorCode::InvalidNumber:
      return "invalid number";
    case ErrorCode::NumberOutOfRange:
      return "number out of range";
    case ErrorCode::InvalidUnicodeCodePoint:
      return "invalid unicode code point";
    case ErrorCode::ControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case ErrorCode::KeyMustBeAString:
      return "key must be a string";
    case ErrorCode::LoneLeadingSurrogateInHexEscape:
      return "lone leading surrogate in hex escape";
    case ErrorCode::TrailingComma:
      return "trailing comma";
    case ErrorCode::TrailingCharacters:
      return "trailing characters";
    case ErrorCode::UnexpectedEndOfHexEscape:
      return "unexpected end of hex escape";
    case ErrorCode::RecursionLimitExceeded:
      return "recursion limit exceeded";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer; every
  // named code returns inside the switch.
  return "invalid JSON";
}

std::string DecodeError::message() const {
  if (!at_) return text_;
  return fmt::format("{} at line {} column {}", text_, at_->line, at_->column);
}

// invalid_type(found, "a boolean") gives "invalid type: " followed by found and ", expected a
// boolean".
DecodeError invalid_type(std::string_view found, std::string_view expected) {
  return DecodeError(fmt::format("invalid type: {}, expected {}", found, expected));
}

DecodeError invalid_value(std::string_view found, std::string_view expected) {
  return DecodeError(fmt::format("invalid value: {}, expected {}", found, expected));
}

// invalid_length(3, "2 elements") gives "invalid length 3, expected 2 elements".
DecodeError invalid_length(size_t length, std::string_view expected) {
  return DecodeError(fmt::format("invalid length {}, expected {}", length, expected));
}

// The field name is set in backticks, as in "missing field `path`"; duplicate_field below does the
// same.
DecodeError missing_field(std::string_view name) {
  return DecodeError(fmt::format("missing field `{}`", name));
}

DecodeError duplicate_field(std::string_view name) {
  return DecodeError(fmt::format("duplicate field `{}`", name));
}

}  // namespace qa::json
