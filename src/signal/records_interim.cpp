// Interim decoders so the rendezvous client links before the strict JSON reader lands.
// Delete this file when merging the reader: it defines the same functions.
#include <optional>

#include "core/json_writer.h"
#include "signal/identity.h"
#include "signal/records.h"

namespace qa {
namespace {

// Parses without exceptions: malformed text comes back as a discarded value, which is mapped here
// to nullopt.
std::optional<Json> parse(std::string_view text) {
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Reads the named string members of an object, or the same number of strings from an array.
std::optional<std::vector<std::string>> strings(const Json& value,
                                                std::initializer_list<const char*> names) {
  std::vector<std::string> out;
  // Members are looked up by name, so their order does not matter and extra members are ignored,
  // while a missing or non-string member fails the whole read.
  if (value.is_object()) {
    for (const char* name : names) {
      auto it = value.find(name);
      if (it == value.end() || !it->is_string()) return std::nullopt;
      out.push_back(it->get<std::string>());
    }
  } else if (value.is_array() && value.size() == names.size()) {
    for (const auto& element : value) {
      if (!element.is_string()) return std::nullopt;
      out.push_back(element.get<std::string>());
    }
  } else {
    return std::nullopt;
  }
  return out;
}

}  // namespace

Result<Registered> Registered::from_json(std::string_view text) {
  auto value = parse(text);
  if (!value) return fail("expected value at line 1 column 1");
  auto s = strings(*value, {"session", "code", "token", "machine_token"});
  if (!s) return fail("invalid type, expected struct Registered at line 1 column 1");
  // Positions follow the name list, so (*s)[3] is machine_token.
  return Registered{(*s)[0], (*s)[1], (*s)[2], (*s)[3]};
}

Result<Polled> Polled::from_json(std::string_view text) {
  auto value = parse(text);
  if (!value) return fail("expected value at line 1 column 1");
  // Only an object with an array under messages is accepted; the array form that strings allows is
  // not.
  if (!value->is_object() || !value->contains("messages") || !(*value)["messages"].is_array()) {
    return fail("invalid type, expected struct Polled at line 1 column 1");
  }
  Polled polled;
  // The first element that is not an object with an integer id and a string body fails the whole
  // reply, and the messages already accepted are dropped.
  for (const auto& m : (*value)["messages"]) {
    if (!m.is_object() || !m.contains("id") || !m["id"].is_number_integer() ||
        !m.contains("body") || !m["body"].is_string()) {
      return fail("invalid type, expected struct Message at line 1 column 1");
    }
    polled.messages.push_back(Message{m["id"].get<int64_t>(), m["body"].get<std::string>()});
  }
  return polled;
}

Result<Identity> Identity::from_json(std::string_view bytes) {
  auto value = parse(bytes);
  if (!value) return fail("expected value at line 1 column 1");
  auto s = strings(*value, {"machine_id", "secret", "machine_token"});
  if (!s) return fail("invalid type, expected struct Identity at line 1 column 1");
  return Identity{(*s)[0], (*s)[1], (*s)[2]};
}

Status validate_json_value(std::string_view text) {
  // Accepts any text that parses as a single JSON value, whatever its kind.
  if (!parse(text)) return fail("expected value at line 1 column 1");
  return {};
}

Error invalid_response(const Error& decoding_error) {
  return Error("réponse invalide: " + decoding_error.message());
}

}  // namespace qa
