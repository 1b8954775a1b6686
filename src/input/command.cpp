#include "input/command.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <limits>
#include <optional>
#include <span>

#include "core/console.h"
#include "core/json_reader.h"

namespace qa {
namespace {

using json::DecodeResult;
using json::Value;

constexpr std::string_view kTagKey = "t";
constexpr std::string_view kWhole = "internally tagged enum Command";
constexpr std::string_view kTagExpected = "variant identifier";
constexpr std::array<std::string_view, 7> kTags = {"move", "button",       "scroll",       "key",
                                                   "text", "ctrl_alt_del", "select_screen"};

std::string unknown_variant_text(std::string_view tag) {
  return fmt::format("unknown variant `{}`, expected one of `{}`", echoed(tag),
                     fmt::join(kTags, "`, `"));
}

std::optional<size_t> kind_of(std::string_view tag) {
  for (size_t kind = 0; kind < kTags.size(); ++kind) {
    if (kTags[kind] == tag) return kind;
  }
  return std::nullopt;
}

// ---- first pass: the tag, with everything else held back ----

struct Tagged {
  size_t kind = 0;
  Value held;  // Value::Object (object form) or Value::Array (the elements after the tag)
};

DecodeResult<size_t> read_tag(json::Reader& reader) {
  return reader.read_str(kTagExpected, [](std::string_view tag) -> DecodeResult<size_t> {
    const auto kind = kind_of(tag);
    if (!kind) return json::fail(json::DecodeError(unknown_variant_text(tag)));
    return *kind;
  });
}

DecodeResult<Tagged> read_tagged(json::Reader& reader) {
  const auto on_scalar = [](Value&& found) -> DecodeResult<Tagged> {
    return json::fail(json::invalid_type(json::describe(found), kWhole));
  };
  const auto on_seq = [&](json::SeqAccess& seq) -> DecodeResult<Tagged> {
    auto more = seq.has_next();
    if (!more) return json::fail(std::move(more).error());
    if (!*more) return json::fail(json::missing_field(kTagKey));
    auto kind = read_tag(reader);
    if (!kind) return json::fail(std::move(kind).error());
    Value::Array rest;
    for (;;) {
      more = seq.has_next();
      if (!more) return json::fail(std::move(more).error());
      if (!*more) break;
      auto element = reader.read_value();
      if (!element) return json::fail(std::move(element).error());
      rest.push_back(std::move(*element));
    }
    return Tagged{*kind, Value{std::move(rest)}};
  };
  const auto on_map = [&](json::MapAccess& map) -> DecodeResult<Tagged> {
    std::optional<size_t> kind;
    Value::Object rest;
    for (;;) {
      auto key = map.next_key();
      if (!key) return json::fail(std::move(key).error());
      if (!*key) break;
      if (**key == kTagKey) {
        if (kind) return json::fail(json::duplicate_field(kTagKey));
        if (auto colon = map.value_follows(); !colon) return json::fail(colon.error());
        auto tag = read_tag(reader);
        if (!tag) return json::fail(std::move(tag).error());
        kind = *tag;
        continue;
      }
      std::string name(**key);
      if (auto colon = map.value_follows(); !colon) return json::fail(colon.error());
      auto value = reader.read_value();
      if (!value) return json::fail(std::move(value).error());
      rest.emplace_back(std::move(name), std::move(*value));
    }
    if (!kind) return json::fail(json::missing_field(kTagKey));
    return Tagged{*kind, Value{std::move(rest)}};
  };
  return reader.read_any(on_scalar, on_seq, on_map);
}

// ---- second pass: the variant's members from what was held back ----
// The reader has moved on by now, so these refusals carry no position.

const json::Number* number_in(const Value& value) {
  return std::get_if<json::Number>(&value.data);
}

DecodeResult<double> to_f64(const Value& value) {
  if (const auto* n = number_in(value)) {
    return std::visit([](auto v) { return static_cast<double>(v); }, *n);
  }
  return json::fail(json::invalid_type(json::describe(value), "f64"));
}

DecodeResult<int32_t> to_i32(const Value& value) {
  const auto* n = number_in(value);
  if (!n || std::holds_alternative<double>(*n)) {
    return json::fail(json::invalid_type(json::describe(value), "i32"));
  }
  constexpr auto lo = std::numeric_limits<int32_t>::min();
  constexpr auto hi = std::numeric_limits<int32_t>::max();
  if (const auto* u = std::get_if<uint64_t>(n); u && *u <= static_cast<uint64_t>(hi)) {
    return static_cast<int32_t>(*u);
  }
  if (const auto* i = std::get_if<int64_t>(n); i && *i >= lo && *i <= hi) {
    return static_cast<int32_t>(*i);
  }
  return json::fail(json::invalid_value(json::describe(value), "i32"));
}

DecodeResult<uint64_t> to_usize(const Value& value) {
  const auto* n = number_in(value);
  if (!n || std::holds_alternative<double>(*n)) {
    return json::fail(json::invalid_type(json::describe(value), "usize"));
  }
  if (const auto* u = std::get_if<uint64_t>(n)) return *u;
  return json::fail(json::invalid_value(json::describe(value), "usize"));
}

DecodeResult<bool> to_bool(const Value& value) {
  if (const auto* b = std::get_if<bool>(&value.data)) return *b;
  return json::fail(json::invalid_type(json::describe(value), "a boolean"));
}

DecodeResult<std::string> to_string(const Value& value) {
  if (const auto* s = std::get_if<std::string>(&value.data)) return *s;
  return json::fail(json::invalid_type(json::describe(value), "a string"));
}

template <class T>
DecodeResult<void> store(DecodeResult<T>&& value, T& field) {
  if (!value) return json::fail(std::move(value).error());
  field = std::move(*value);
  return {};
}

std::string elements_in_sequence(size_t count) {
  return count == 1 ? "1 element in sequence" : fmt::format("{} elements in sequence", count);
}

// Fills the fields of one variant: convert(field, value) -> DecodeResult<void>.
template <class Convert>
DecodeResult<void> fill_fields(std::span<const std::string_view> fields, std::string_view as_array,
                               const Value& held, Convert&& convert) {
  if (const auto* members = std::get_if<Value::Object>(&held.data)) {
    uint64_t seen = 0;
    for (const auto& [key, value] : *members) {
      size_t field = 0;
      while (field < fields.size() && fields[field] != key) ++field;
      if (field == fields.size()) continue;
      const uint64_t bit = uint64_t{1} << field;
      if (seen & bit) return json::fail(json::duplicate_field(fields[field]));
      if (auto stored = convert(field, value); !stored) return stored;
      seen |= bit;
    }
    for (size_t field = 0; field < fields.size(); ++field) {
      if (!(seen & (uint64_t{1} << field))) return json::fail(json::missing_field(fields[field]));
    }
    return {};
  }
  const auto& elements = std::get<Value::Array>(held.data);
  for (size_t field = 0; field < fields.size(); ++field) {
    if (field >= elements.size()) return json::fail(json::invalid_length(field, as_array));
    if (auto stored = convert(field, elements[field]); !stored) return stored;
  }
  if (elements.size() > fields.size()) {
    return json::fail(json::invalid_length(elements.size(), elements_in_sequence(fields.size())));
  }
  return {};
}

template <size_t N, class Convert>
DecodeResult<void> fill(const std::array<std::string_view, N>& fields, std::string_view as_array,
                        const Value& held, Convert&& convert) {
  return fill_fields(fields, as_array, held, convert);
}

constexpr std::array<std::string_view, 2> kMoveFields = {"x", "y"};
constexpr std::array<std::string_view, 2> kButtonFields = {"button", "down"};
constexpr std::array<std::string_view, 2> kScrollFields = {"dx", "dy"};
constexpr std::array<std::string_view, 2> kKeyFields = {"name", "down"};
constexpr std::array<std::string_view, 1> kTextFields = {"text"};
constexpr std::array<std::string_view, 0> kNoFields = {};
constexpr std::array<std::string_view, 1> kSelectScreenFields = {"index"};

DecodeResult<Command> build(const Tagged& tagged) {
  const Value& held = tagged.held;
  DecodeResult<void> filled;
  Command command;
  switch (tagged.kind) {
    case 0: {
      Move m;
      filled = fill(kMoveFields, "struct variant Command::Move with 2 elements", held,
                    [&](size_t f, const Value& v) { return store(to_f64(v), f == 0 ? m.x : m.y); });
      command.value = m;
      break;
    }
    case 1: {
      Button b;
      filled = fill(kButtonFields, "struct variant Command::Button with 2 elements", held,
                    [&](size_t f, const Value& v) {
                      return f == 0 ? store(to_string(v), b.button) : store(to_bool(v), b.down);
                    });
      command.value = std::move(b);
      break;
    }
    case 2: {
      Scroll s;
      filled =
          fill(kScrollFields, "struct variant Command::Scroll with 2 elements", held,
               [&](size_t f, const Value& v) { return store(to_i32(v), f == 0 ? s.dx : s.dy); });
      command.value = s;
      break;
    }
    case 3: {
      Key k;
      filled = fill(kKeyFields, "struct variant Command::Key with 2 elements", held,
                    [&](size_t f, const Value& v) {
                      return f == 0 ? store(to_string(v), k.name) : store(to_bool(v), k.down);
                    });
      command.value = std::move(k);
      break;
    }
    case 4: {
      Text t;
      filled = fill(kTextFields, "struct variant Command::Text with 1 element", held,
                    [&](size_t, const Value& v) { return store(to_string(v), t.text); });
      command.value = std::move(t);
      break;
    }
    case 5: {
      filled =
          fill(kNoFields, "", held, [](size_t, const Value&) -> DecodeResult<void> { return {}; });
      command.value = CtrlAltDel{};
      break;
    }
    default: {
      SelectScreen s;
      filled = fill(kSelectScreenFields, "struct variant Command::SelectScreen with 1 element",
                    held, [&](size_t, const Value& v) { return store(to_usize(v), s.index); });
      command.value = s;
      break;
    }
  }
  if (!filled) return json::fail(std::move(filled).error());
  return command;
}

}  // namespace

Result<Command> Command::from_json(std::string_view payload) {
  return json::decode_document(payload, [](json::Reader& reader) -> DecodeResult<Command> {
    auto tagged = read_tagged(reader);
    if (!tagged) return json::fail(std::move(tagged).error());
    return build(*tagged);
  });
}

Result<size_t> command_kind_from_tag(std::string_view tag) {
  if (const auto kind = kind_of(tag)) return *kind;
  return fail(unknown_variant_text(tag));
}

}  // namespace qa
