#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/error.h"
#include "core/json_error.h"
#include "core/json_value.h"

namespace qa::json {

class MapAccess;
class SeqAccess;

// The strict JSON reader behind every record decoder: one pass over the bytes, no tree unless a
// decoder asks for one (read_value). A decoder asks for the value it expects (read_str,
// read_number, read_struct, read_seq, read_any) and hands a visit function that turns what was
// found into its own value or refuses it; the reader then attaches the position to the refusal.
// That is the one place where findings get their " at line L column C".
//
// Rules: whitespace is space, tab, LF and CR; strings are unescaped and must be UTF-8; arrays and
// objects nest at most 127 levels deep where values are read; values that are skipped are
// checked for syntax only (any depth, any bytes in strings, any number size).
class Reader {
 public:
  static constexpr int kMaxDepth = 128;  // the level that fails

  explicit Reader(std::string_view input) : input_(input) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // A string. visit(std::string_view) -> DecodeResult<T>; the view lives until the next read.
  template <class Visit>
  auto read_str(std::string_view expected, Visit&& visit)
      -> std::invoke_result_t<Visit, std::string_view>;

  // An integer or other number. visit(const Number&) -> DecodeResult<T>.
  template <class Visit>
  auto read_number(std::string_view expected, Visit&& visit)
      -> std::invoke_result_t<Visit, const Number&>;

  // A record: an object (on_map(MapAccess&)) or an array (on_seq(SeqAccess&)).
  template <class OnMap, class OnSeq>
  auto read_struct(std::string_view expected, OnMap&& on_map, OnSeq&& on_seq)
      -> std::invoke_result_t<OnMap, MapAccess&>;

  // An array only.
  template <class OnSeq>
  auto read_seq(std::string_view expected, OnSeq&& on_seq)
      -> std::invoke_result_t<OnSeq, SeqAccess&>;

  // Any value: on_scalar(Value&&) for null, booleans, numbers and strings.
  template <class OnScalar, class OnSeq, class OnMap>
  auto read_any(OnScalar&& on_scalar, OnSeq&& on_seq, OnMap&& on_map)
      -> std::invoke_result_t<OnScalar, Value&&>;

  // Any value, read whole.
  DecodeResult<Value> read_value();
  // Any value, checked and dropped.
  DecodeResult<void> skip_value();
  // After the document's value: only whitespace may follow.
  DecodeResult<void> end();

  // The position of a finding about what was just read, when it has none yet.
  DecodeError fix_position(DecodeError error) const;

 private:
  friend class MapAccess;
  friend class SeqAccess;

  std::optional<uint8_t> peek() const {
    if (index_ < input_.size()) return static_cast<uint8_t>(input_[index_]);
    return std::nullopt;
  }
  uint8_t peek_or_null() const { return peek().value_or(0); }
  void eat() { ++index_; }
  std::optional<uint8_t> next() {
    auto c = peek();
    if (c) ++index_;
    return c;
  }
  // Skips whitespace and returns the next byte without consuming it.
  std::optional<uint8_t> skip_whitespace();

  Position position_of(size_t index) const;
  // At the current point, or just after the byte being looked at.
  DecodeError error(ErrorCode code) const { return DecodeError(code, position_of(index_)); }
  DecodeError peek_error(ErrorCode code) const;

  // The frame of every typed read: a value must start ahead, and a refusal without a position
  // gets the one where the reader stopped. read(uint8_t first byte, not consumed) -> R.
  template <class R, class Read>
  R read_positioned(Read&& read);
  // An array (SeqAccess) or an object (MapAccess) at its opening bracket: one level deeper while
  // visit(Access&) reads the inside, then the closing bracket.
  template <class Access, class Visit>
  auto read_nested(Visit&& visit) -> std::invoke_result_t<Visit, Access&>;

  DecodeError peek_invalid_type(std::string_view expected);
  // null, true or false, at its first byte.
  DecodeResult<void> parse_literal(uint8_t first);
  DecodeResult<void> parse_ident(std::string_view rest);
  static bool starts_number(uint8_t first) {
    return first == '-' || (first >= '0' && first <= '9');
  }
  // A number at its first byte, a digit or the minus sign.
  DecodeResult<Number> parse_signed_number(uint8_t first);
  DecodeResult<void> enter_nested();
  void leave_nested() { ++remaining_depth_; }
  DecodeResult<void> end_seq();
  DecodeResult<void> end_map();
  DecodeResult<void> parse_object_colon();

  // The inside of an array or object, read whole.
  DecodeResult<Value> read_array_value(SeqAccess& seq);
  DecodeResult<Value> read_object_value(MapAccess& map);

  // The steps of skip_value. skip_scalar_or_open is true when it opened a level;
  // skip_to_next_element is false once the outermost level has closed.
  DecodeResult<bool> skip_scalar_or_open(std::string& levels);
  DecodeResult<bool> skip_to_next_element(std::string& levels, bool after_value);
  // In an object, before a member's value: the key (checked, not kept) and the colon.
  DecodeResult<void> skip_member_key();

  // Strings (json_reader.cpp), after the opening quote.
  DecodeResult<std::string_view> parse_str();
  DecodeResult<void> parse_escape();
  DecodeResult<void> parse_unicode_escape();
  DecodeResult<uint16_t> decode_hex_escape();
  DecodeResult<void> ignore_str();
  DecodeResult<void> ignore_escape();
  void skip_to_escape();

  // Numbers (json_number.cpp), after an optional minus sign.
  DecodeResult<Number> parse_integer(bool positive);
  DecodeResult<Number> parse_number(bool positive, uint64_t significand);
  DecodeResult<double> parse_decimal(bool positive, uint64_t significand, int64_t exponent);
  DecodeResult<double> parse_exponent(bool positive, uint64_t significand, int64_t exponent);
  DecodeResult<double> parse_decimal_overflow(bool positive, uint64_t significand,
                                              int64_t exponent);
  DecodeResult<double> parse_long_integer(bool positive, uint64_t significand);
  DecodeResult<double> parse_exponent_overflow(bool positive, bool zero_significand,
                                               bool positive_exponent);
  DecodeResult<double> f64_from_parts(bool positive, uint64_t significand, int64_t exponent);
  DecodeResult<void> ignore_integer();
  DecodeResult<void> ignore_decimal();
  DecodeResult<void> ignore_exponent();

  std::string_view input_;
  size_t index_ = 0;
  int remaining_depth_ = kMaxDepth;
  std::string scratch_;  // unescaped text of the last string that had escapes
};

// The members of an object, one key at a time; the caller reads each value with the reader
// after value_follows(), or drops it with skip_value().
class MapAccess {
 public:
  explicit MapAccess(Reader& reader) : reader_(reader) {}

  // The next key (unescaped, valid until the next read), or nullopt at the closing brace.
  DecodeResult<std::optional<std::string_view>> next_key();
  DecodeResult<void> value_follows() { return reader_.parse_object_colon(); }
  DecodeResult<void> skip_value();
  Reader& reader() { return reader_; }

 private:
  Reader& reader_;
  bool first_ = true;
};

// The elements of an array; has_next() is true when an element follows, to be read with the
// reader.
class SeqAccess {
 public:
  explicit SeqAccess(Reader& reader) : reader_(reader) {}

  DecodeResult<bool> has_next();
  Reader& reader() { return reader_; }

 private:
  Reader& reader_;
  bool first_ = true;
};

// Decodes a whole document with read(Reader&) -> DecodeResult<T>: one value, then only
// whitespace. The decoding error becomes an Error whose message carries the position.
template <class Read>
auto decode_document(std::string_view input, Read&& read)
    -> Result<typename std::invoke_result_t<Read, Reader&>::value_type> {
  Reader reader(input);
  auto value = read(reader);
  if (!value) return std::unexpected(value.error().to_error());
  if (auto end = reader.end(); !end) return std::unexpected(end.error().to_error());
  return std::move(*value);
}

// ---- templates ----

template <class R, class Read>
R Reader::read_positioned(Read&& read) {
  const auto peek = skip_whitespace();
  if (!peek) return fail(peek_error(ErrorCode::EofWhileParsingValue));
  R value = read(*peek);
  if (!value) return fail(fix_position(std::move(value).error()));
  return value;
}

template <class Access, class Visit>
auto Reader::read_nested(Visit&& visit) -> std::invoke_result_t<Visit, Access&> {
  if (auto entered = enter_nested(); !entered) return fail(std::move(entered).error());
  Access access(*this);
  auto visited = visit(access);
  leave_nested();
  // The closing bracket is consumed even after a refusal: its position is the refusal's.
  auto closed = std::is_same_v<Access, SeqAccess> ? end_seq() : end_map();
  if (visited && !closed) return fail(std::move(closed).error());
  return visited;
}

template <class Visit>
auto Reader::read_str(std::string_view expected, Visit&& visit)
    -> std::invoke_result_t<Visit, std::string_view> {
  using R = std::invoke_result_t<Visit, std::string_view>;
  return read_positioned<R>([&](uint8_t first) -> R {
    if (first != '"') return fail(peek_invalid_type(expected));
    eat();
    auto text = parse_str();
    if (!text) return fail(std::move(text).error());
    return visit(*text);
  });
}

template <class Visit>
auto Reader::read_number(std::string_view expected, Visit&& visit)
    -> std::invoke_result_t<Visit, const Number&> {
  using R = std::invoke_result_t<Visit, const Number&>;
  return read_positioned<R>([&](uint8_t first) -> R {
    if (!starts_number(first)) return fail(peek_invalid_type(expected));
    auto number = parse_signed_number(first);
    if (!number) return fail(std::move(number).error());
    return visit(*number);
  });
}

template <class OnMap, class OnSeq>
auto Reader::read_struct(std::string_view expected, OnMap&& on_map, OnSeq&& on_seq)
    -> std::invoke_result_t<OnMap, MapAccess&> {
  using R = std::invoke_result_t<OnMap, MapAccess&>;
  return read_positioned<R>([&](uint8_t first) -> R {
    if (first == '[') return read_nested<SeqAccess>(on_seq);
    if (first == '{') return read_nested<MapAccess>(on_map);
    return fail(peek_invalid_type(expected));
  });
}

template <class OnSeq>
auto Reader::read_seq(std::string_view expected, OnSeq&& on_seq)
    -> std::invoke_result_t<OnSeq, SeqAccess&> {
  using R = std::invoke_result_t<OnSeq, SeqAccess&>;
  return read_positioned<R>([&](uint8_t first) -> R {
    if (first != '[') return fail(peek_invalid_type(expected));
    return read_nested<SeqAccess>(on_seq);
  });
}

template <class OnScalar, class OnSeq, class OnMap>
auto Reader::read_any(OnScalar&& on_scalar, OnSeq&& on_seq, OnMap&& on_map)
    -> std::invoke_result_t<OnScalar, Value&&> {
  using R = std::invoke_result_t<OnScalar, Value&&>;
  return read_positioned<R>([&](uint8_t first) -> R {
    switch (first) {
      case 'n':
      case 't':
      case 'f': {
        if (auto literal = parse_literal(first); !literal) return fail(std::move(literal).error());
        if (first == 'n') return on_scalar(Value{nullptr});
        return on_scalar(Value{first == 't'});
      }
      case '"': {
        eat();
        auto text = parse_str();
        if (!text) return fail(std::move(text).error());
        return on_scalar(Value{std::string(*text)});
      }
      case '[':
        return read_nested<SeqAccess>(on_seq);
      case '{':
        return read_nested<MapAccess>(on_map);
      default:
        break;
    }
    if (!starts_number(first)) return fail(peek_error(ErrorCode::ExpectedSomeValue));
    auto number = parse_signed_number(first);
    if (!number) return fail(std::move(number).error());
    return on_scalar(Value{*number});
  });
}

}  // namespace qa::json
