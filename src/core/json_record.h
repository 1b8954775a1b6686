#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/json_reader.h"

namespace qa::json {

// How a record is named in messages and which fields it has, in declaration order.
struct RecordShape {
  std::string_view whole;     // "struct Registered"
  std::string_view as_array;  // "struct Registered with 4 elements"
  std::span<const std::string_view> fields;
};

// Reads a record in its object form (members in any order; unknown members skipped; a repeated
// field refused at its key; the first missing field in declaration order refused after the
// closing brace) or in its array form (the fields in declaration order, nothing after them).
// read_field(Reader&, size_t field) -> DecodeResult<void> reads and stores one field's value.
template <class ReadField>
DecodeResult<void> read_record(Reader& reader, const RecordShape& shape, ReadField&& read_field) {
  const auto on_map = [&](MapAccess& map) -> DecodeResult<void> {
    uint64_t seen = 0;
    for (;;) {
      auto key = map.next_key();
      if (!key) return fail(std::move(key).error());
      if (!*key) break;
      size_t field = 0;
      while (field < shape.fields.size() && shape.fields[field] != **key) ++field;
      if (field == shape.fields.size()) {
        if (auto skipped = map.skip_value(); !skipped) return skipped;
        continue;
      }
      const uint64_t bit = uint64_t{1} << field;
      if (seen & bit) return fail(duplicate_field(shape.fields[field]));
      if (auto colon = map.value_follows(); !colon) return colon;
      if (auto value = read_field(reader, field); !value) return value;
      seen |= bit;
    }
    for (size_t field = 0; field < shape.fields.size(); ++field) {
      if (!(seen & (uint64_t{1} << field))) return fail(missing_field(shape.fields[field]));
    }
    return {};
  };
  const auto on_seq = [&](SeqAccess& seq) -> DecodeResult<void> {
    for (size_t field = 0; field < shape.fields.size(); ++field) {
      auto more = seq.has_next();
      if (!more) return fail(std::move(more).error());
      if (!*more) return fail(invalid_length(field, shape.as_array));
      if (auto value = read_field(reader, field); !value) return value;
    }
    return {};
  };
  return reader.read_struct(shape.whole, on_map, on_seq);
}

// The usual member readers.
inline DecodeResult<std::string> read_string(Reader& reader) {
  return reader.read_str("a string", [](std::string_view text) -> DecodeResult<std::string> {
    return std::string(text);
  });
}

DecodeResult<int64_t> read_i64(Reader& reader);

}  // namespace qa::json
