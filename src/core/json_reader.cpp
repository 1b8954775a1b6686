/*
 * Implements the non-template part of a strict, single-pass JSON reader over a borrowed byte view:
 * whitespace and punctuation checks, literals, string unescaping with UTF-8 checks, reading whole
 * values into Value trees, and syntax-only skipping. Reader holds the read index, a depth counter
 * that enter_nested lowers and leave_nested raises, and a scratch buffer for unescaped text, so a
 * string view it returns lasts only until the next string read. MapAccess and SeqAccess drive the
 * same reader and use a first-member flag to decide whether a comma must come first. Errors get a
 * line and column computed from a byte index.
 */
#include "core/json_reader.h"

#include <algorithm>
#include <cstring>

#include "core/utf8.h"

namespace qa::json {
namespace {

bool is_json_whitespace(uint8_t c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// Returns the digit's value in any case, for example 'b' and 'B' both give 11; any other byte
// gives nullopt.
std::optional<uint8_t> hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// A fast check on bytes below 0x80, so all-ASCII text never goes through the full UTF-8 check.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// ---- positions and errors ----

Position Reader::position_of(size_t index) const {
  const std::string_view before = input_.substr(0, index);
  const size_t last_newline = before.rfind('\n');
  const size_t start_of_line = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  const auto lines =
      std::count(before.begin(), before.begin() + static_cast<ptrdiff_t>(start_of_line), '\n');
  return Position{1 + static_cast<size_t>(lines), index - start_of_line};
}

DecodeError Reader::peek_error(ErrorCode code) const {
  // Uses index_ + 1, capped at the input size, so the column points just past the byte being
  // peeked: the 'd' at index 4 in "ab\ncd" is reported at column 2.
  return DecodeError(code, position_of(std::min(input_.size(), index_ + 1)));
}

DecodeError Reader::fix_position(DecodeError error) const {
  // An error that already has a position keeps it, so the innermost, most precise position wins.
  if (error.has_position()) return error;
  return error.at(position_of(index_));
}

std::optional<uint8_t> Reader::skip_whitespace() {
  while (index_ < input_.size()) {
    const auto c = static_cast<uint8_t>(input_[index_]);
    if (!is_json_whitespace(c)) return c;
    ++index_;
  }
  return std::nullopt;
}

// Describes the unexpected value ahead by reading it; a syntax failure inside it wins.
DecodeError Reader::peek_invalid_type(std::string_view expected) {
  // peek_or_null gives 0 at end of input, which no case matches and which fails starts_number, so
  // the result is ExpectedSomeValue.
  const uint8_t c = peek_or_null();
  DecodeError found = [&]() -> DecodeError {
    switch (c) {
      case 'n':
      case 't':
      case 'f': {
        // The literal is fully checked before it is named, so "nul" reports its syntax error
        // instead of a type mismatch.
        if (auto literal = parse_literal(c); !literal) return literal.error();
        return invalid_type(c == 'n'   ? "null"
                            : c == 't' ? "boolean `true`"
                                       : "boolean `false`",
                            expected);
      }
      case '"': {
        eat();
        auto text = parse_str();
        if (!text) return text.error();
        return invalid_type(describe_string(*text), expected);
      }
      // Arrays and objects are only named and not read, so no depth is used here.
      case '[':
        return invalid_type("sequence", expected);
      case '{':
        return invalid_type("map", expected);
      default:
        break;
    }
    if (!starts_number(c)) return peek_error(ErrorCode::ExpectedSomeValue);
    auto number = parse_signed_number(c);
    if (!number) return number.error();
    return invalid_type(describe(*number), expected);
  }();
  return fix_position(std::move(found));
}

DecodeResult<void> Reader::parse_literal(uint8_t first) {
  // The first byte is already known to match; only the remaining letters are compared.
  eat();
  return parse_ident(first == 'n' ? "ull" : first == 't' ? "rue" : "alse");
}

DecodeResult<void> Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    const auto c = next();
    if (!c) return fail(error(ErrorCode::EofWhileParsingValue));
    // next() has already consumed the mismatched byte, so the error lies just after it.
    if (*c != static_cast<uint8_t>(expected)) return fail(error(ErrorCode::ExpectedSomeIdent));
  }
  return {};
}

DecodeResult<Number> Reader::parse_signed_number(uint8_t first) {
  const bool negative = first == '-';
  // The minus sign is consumed here, and parse_integer gets only the sign flag.
  if (negative) eat();
  return parse_integer(!negative);
}

DecodeResult<void> Reader::enter_nested() {
  // The counter starts at kMaxDepth (128), so levels 1 to 127 pass and entering the 128th reaches
  // zero and fails before the bracket is eaten.
  if (--remaining_depth_ == 0) return fail(peek_error(ErrorCode::RecursionLimitExceeded));
  eat();
  return {};
}

DecodeResult<void> Reader::end_seq() {
  const auto c = skip_whitespace();
  if (!c) return fail(peek_error(ErrorCode::EofWhileParsingList));
  if (*c == ']') {
    eat();
    return {};
  }
  if (*c == ',') {
    eat();
    // A comma followed by ']' gets the more specific TrailingComma; any other byte after a comma
    // falls through to TrailingCharacters.
    if (skip_whitespace() == ']') return fail(peek_error(ErrorCode::TrailingComma));
  }
  return fail(peek_error(ErrorCode::TrailingCharacters));
}

DecodeResult<void> Reader::end_map() {
  const auto c = skip_whitespace();
  if (!c) return fail(peek_error(ErrorCode::EofWhileParsingObject));
  if (*c == '}') {
    eat();
    return {};
  }
  // Runs after the visitor has stopped, so any byte other than '}' is left over.
  return fail(peek_error(*c == ',' ? ErrorCode::TrailingComma : ErrorCode::TrailingCharacters));
}

DecodeResult<void> Reader::parse_object_colon() {
  const auto c = skip_whitespace();
  if (!c) return fail(peek_error(ErrorCode::EofWhileParsingObject));
  if (*c != ':') return fail(peek_error(ErrorCode::ExpectedColon));
  eat();
  return {};
}

DecodeResult<void> Reader::end() {
  // Any non-whitespace byte after the value is refused; end of input succeeds.
  if (skip_whitespace()) return fail(peek_error(ErrorCode::TrailingCharacters));
  return {};
}

// ---- whole values ----

DecodeResult<Value> Reader::read_value() {
  // Scalars pass through unchanged; arrays and objects recurse through read_nested, so whole-value
  // reads keep the depth limit.
  return read_any([](Value&& scalar) -> DecodeResult<Value> { return std::move(scalar); },
                  [this](SeqAccess& seq) { return read_array_value(seq); },
                  [this](MapAccess& map) { return read_object_value(map); });
}

DecodeResult<Value> Reader::read_array_value(SeqAccess& seq) {
  Value::Array elements;
  for (;;) {
    auto more = seq.has_next();
    if (!more) return fail(std::move(more).error());
    if (!*more) break;
    auto element = read_value();
    // Returns the element's error unchanged, dropping the elements read so far.
    if (!element) return element;
    elements.push_back(std::move(*element));
  }
  return Value{std::move(elements)};
}

DecodeResult<Value> Reader::read_object_value(MapAccess& map) {
  Value::Object members;
  for (;;) {
    auto key = map.next_key();
    if (!key) return fail(std::move(key).error());
    if (!*key) break;
    // The key is copied before read_value runs, because reading a later string can overwrite the
    // scratch buffer its view may point into.
    std::string name(**key);
    if (auto colon = map.value_follows(); !colon) return fail(colon.error());
    auto member = read_value();
    if (!member) return member;
    members.emplace_back(std::move(name), std::move(*member));
  }
  return Value{std::move(members)};
}

// Iterative, with its own stack of open brackets: skipped values have no depth limit, so the
// call stack must not grow with them. Each turn skips one value, or opens an array or object,
// then moves on to the start of the next element or member.
DecodeResult<void> Reader::skip_value() {
  // Trace for "[1,{}]": '[' opens, 1 is skipped, the comma leads on, '{' opens and closes at once,
  // the closing ']' empties levels, and skip_to_next_element returns false.
  std::string levels;  // '[' or '{' per open level, innermost last
  for (;;) {
    auto opened = skip_scalar_or_open(levels);
    if (!opened) return fail(std::move(opened).error());
    // A scalar at the top level is the whole value.
    if (levels.empty()) return {};
    auto more = skip_to_next_element(levels, !*opened);
    if (!more) return fail(std::move(more).error());
    if (!*more) return {};
    if (levels.back() == '{') {
      // In an object, every member's value must be preceded by a string key and a colon.
      if (auto key = skip_member_key(); !key) return key;
    }
  }
}

DecodeResult<bool> Reader::skip_scalar_or_open(std::string& levels) {
  const auto peek = skip_whitespace();
  if (!peek) return fail(peek_error(ErrorCode::EofWhileParsingValue));
  switch (*peek) {
    case 'n':
    case 't':
    case 'f':
      if (auto literal = parse_literal(*peek); !literal) return fail(std::move(literal).error());
      // false means no level was opened, so the caller treats what was read as a finished value.
      return false;
    case '"':
      eat();
      if (auto text = ignore_str(); !text) return fail(std::move(text).error());
      return false;
    case '[':
    case '{':
      levels.push_back(static_cast<char>(*peek));
      eat();
      return true;
    default:
      break;
  }
  if (!starts_number(*peek)) return fail(peek_error(ErrorCode::ExpectedSomeValue));
  // The sign is consumed so that ignore_integer starts at a digit.
  if (*peek == '-') eat();
  if (auto number = ignore_integer(); !number) return fail(std::move(number).error());
  return false;
}

// A level that has just opened may close at once but takes no comma; after a value, a comma
// leads to the next element and anything but a comma or the closing bracket is refused.
DecodeResult<bool> Reader::skip_to_next_element(std::string& levels, bool after_value) {
  for (;;) {
    const bool in_array = levels.back() == '[';
    const auto c = skip_whitespace();
    if (!c) {
      return fail(
          peek_error(in_array ? ErrorCode::EofWhileParsingList : ErrorCode::EofWhileParsingObject));
    }
    if (*c == ',' && after_value) {
      eat();
      return true;
    }
    if (*c != (in_array ? ']' : '}')) {
      // Right after an opening bracket a non-closing byte starts the first element; a comma there
      // also returns true and is then refused as a value or key.
      if (!after_value) return true;
      return fail(peek_error(in_array ? ErrorCode::ExpectedListCommaOrEnd
                                      : ErrorCode::ExpectedObjectCommaOrEnd));
    }
    eat();
    levels.pop_back();
    // false only once the outermost bracket has closed, which ends skip_value.
    if (levels.empty()) return false;
    // The level just closed was a value of the one around it.
    after_value = true;
  }
}

DecodeResult<void> Reader::skip_member_key() {
  const auto c = skip_whitespace();
  if (!c) return fail(peek_error(ErrorCode::EofWhileParsingObject));
  if (*c != '"') return fail(peek_error(ErrorCode::KeyMustBeAString));
  eat();
  if (auto key = ignore_str(); !key) return key;
  return parse_object_colon();
}

// ---- strings ----

void Reader::skip_to_escape() {
  while (index_ < input_.size()) {
    const auto c = static_cast<uint8_t>(input_[index_]);
    // Stops at the closing quote, a backslash or a control byte below 0x20, all of which need
    // handling by the caller.
    if (c == '"' || c == '\\' || c < 0x20) return;
    ++index_;
  }
}

DecodeResult<std::string_view> Reader::parse_str() {
  scratch_.clear();
  bool escaped = false;
  size_t start = index_;
  for (;;) {
    skip_to_escape();
    if (index_ == input_.size()) return fail(error(ErrorCode::EofWhileParsingString));
    const auto c = static_cast<uint8_t>(input_[index_]);
    if (c == '"') {
      // Without escapes the view points into the input and nothing is copied.
      std::string_view text = input_.substr(start, index_ - start);
      if (escaped) {
        // With escapes the scratch buffer holds earlier pieces, and the final run is appended so
        // the view covers the whole unescaped text.
        scratch_.append(text);
        text = scratch_;
      }
      ++index_;
      // Checked whole, once the closing quote is read: that is where a bad byte is reported.
      if (!is_ascii(text) && !is_valid_utf8(text)) {
        return fail(error(ErrorCode::InvalidUnicodeCodePoint));
      }
      return text;
    }
    if (c == '\\') {
      // The raw run before the backslash is saved first, so the escape's output lands after it in
      // order.
      scratch_.append(input_.substr(start, index_ - start));
      escaped = true;
      ++index_;
      if (auto r = parse_escape(); !r) return fail(std::move(r).error());
      start = index_;
      continue;
    }
    // The index moves past the control byte, so this error is reported just after it.
    ++index_;
    return fail(error(ErrorCode::ControlCharacterWhileParsingString));
  }
}

DecodeResult<void> Reader::parse_escape() {
  const auto c = next();
  if (!c) return fail(error(ErrorCode::EofWhileParsingString));
  switch (*c) {
    case '"':
      scratch_ += '"';
      return {};
    case '\\':
      scratch_ += '\\';
      return {};
    case '/':
      scratch_ += '/';
      return {};
    case 'b':
      scratch_ += '\b';
      return {};
    case 'f':
      scratch_ += '\f';
      return {};
    case 'n':
      scratch_ += '\n';
      return {};
    case 'r':
      scratch_ += '\r';
      return {};
    case 't':
      scratch_ += '\t';
      return {};
    case 'u':
      return parse_unicode_escape();
    default:
      return fail(error(ErrorCode::InvalidEscape));
  }
}

// After "\u". Characters beyond the BMP come as a surrogate pair, which must be complete.
DecodeResult<void> Reader::parse_unicode_escape() {
  const auto first = decode_hex_escape();
  if (!first) return fail(first.error());
  const uint16_t n = *first;
  // A value in the DC00 to DFFF range cannot start a pair and is refused at once.
  if (n >= 0xDC00 && n <= 0xDFFF) return fail(error(ErrorCode::LoneLeadingSurrogateInHexEscape));
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(scratch_, n);
    return {};
  }
  // Each of the two bytes is consumed before it is compared, so a mismatch is reported just after
  // the wrong byte.
  for (const uint8_t expected : {uint8_t{'\\'}, uint8_t{'u'}}) {
    const auto c = peek();
    if (!c) return fail(error(ErrorCode::EofWhileParsingString));
    eat();
    if (*c != expected) return fail(error(ErrorCode::UnexpectedEndOfHexEscape));
  }
  const auto second = decode_hex_escape();
  if (!second) return fail(second.error());
  const uint16_t n2 = *second;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(error(ErrorCode::LoneLeadingSurrogateInHexEscape));
  append_utf8(scratch_, ((static_cast<char32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return {};
}

DecodeResult<uint16_t> Reader::decode_hex_escape() {
  if (input_.size() - index_ < 4) {
    // With fewer than four bytes left the index moves to the end, so the error is placed at end of
    // input.
    index_ = input_.size();
    return fail(error(ErrorCode::EofWhileParsingString));
  }
  uint16_t n = 0;
  for (int i = 0; i < 4; ++i) {
    const auto digit = hex_value(static_cast<uint8_t>(input_[index_]));
    ++index_;
    if (!digit) return fail(error(ErrorCode::InvalidEscape));
    // Each digit shifts the total left by four bits: "00e9" gives 0xE9.
    n = static_cast<uint16_t>((n << 4) + *digit);
  }
  return n;
}

DecodeResult<void> Reader::ignore_str() {
  for (;;) {
    skip_to_escape();
    if (index_ == input_.size()) return fail(error(ErrorCode::EofWhileParsingString));
    const auto c = static_cast<uint8_t>(input_[index_]);
    if (c == '"') {
      // No UTF-8 check and no copy: skipped strings may hold any bytes.
      ++index_;
      return {};
    }
    if (c == '\\') {
      ++index_;
      if (auto r = ignore_escape(); !r) return r;
      continue;
    }
    // Reported at the control character itself, unlike in text that is kept.
    return fail(error(ErrorCode::ControlCharacterWhileParsingString));
  }
}

DecodeResult<void> Reader::ignore_escape() {
  const auto c = next();
  if (!c) return fail(error(ErrorCode::EofWhileParsingString));
  switch (*c) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return {};
    case 'u': {
      // Any four hex digits: whether they pair up matters only for text that is kept.
      auto n = decode_hex_escape();
      if (!n) return fail(n.error());
      return {};
    }
    default:
      return fail(error(ErrorCode::InvalidEscape));
  }
}

// ---- objects and arrays ----

DecodeResult<std::optional<std::string_view>> MapAccess::next_key() {
  Reader& r = reader_;
  auto c = r.skip_whitespace();
  if (!c) return fail(r.peek_error(ErrorCode::EofWhileParsingObject));
  // nullopt at '}' does not consume the brace; read_nested's end_map does that.
  if (*c == '}') return std::nullopt;
  // A comma is required before every key but the first; a leading comma on the first call falls
  // into the first_ branch and is then refused as KeyMustBeAString.
  if (*c == ',' && !first_) {
    r.eat();
    c = r.skip_whitespace();
  } else if (first_) {
    first_ = false;
  } else {
    return fail(r.peek_error(ErrorCode::ExpectedObjectCommaOrEnd));
  }
  if (!c) return fail(r.peek_error(ErrorCode::EofWhileParsingValue));
  // '}' right after a comma is a trailing comma.
  if (*c == '}') return fail(r.peek_error(ErrorCode::TrailingComma));
  if (*c != '"') return fail(r.peek_error(ErrorCode::KeyMustBeAString));
  r.eat();
  auto key = r.parse_str();
  if (!key) return fail(std::move(key).error());
  // The view may point into the scratch buffer, so it lasts only until the next string is read.
  return std::optional<std::string_view>(*key);
}

DecodeResult<void> MapAccess::skip_value() {
  // The colon is checked first, so skipping a member leaves the reader at its end.
  if (auto colon = value_follows(); !colon) return colon;
  return reader_.skip_value();
}

DecodeResult<bool> SeqAccess::has_next() {
  Reader& r = reader_;
  auto c = r.skip_whitespace();
  if (!c) return fail(r.peek_error(ErrorCode::EofWhileParsingList));
  // ']' is not consumed here; end_seq in read_nested consumes it.
  if (*c == ']') return false;
  if (*c == ',' && !first_) {
    r.eat();
    c = r.skip_whitespace();
  } else if (first_) {
    first_ = false;
  } else {
    return fail(r.peek_error(ErrorCode::ExpectedListCommaOrEnd));
  }
  if (!c) return fail(r.peek_error(ErrorCode::EofWhileParsingValue));
  if (*c == ']') return fail(r.peek_error(ErrorCode::TrailingComma));
  // The element's first byte is left in place for the caller's read.
  return true;
}

}  // namespace qa::json
