// The service's replies: the Registered, Identity and Polled rows of the recorded table (shared
// with the commands, see decode_cases.h), and what the table cannot show clearly: the check of a
// reply of any kind, the wrapper around reply errors and a message on its own.

#include "signal/records.h"

#include <gtest/gtest.h>

#include <string>

#include "signal/identity.h"
#include "support/decode_cases/decode_cases.h"

namespace qa {
namespace {

using nlohmann::json;

// Turns each decoded record into the JSON form of the table's value column, with fields named as
// in the record.
json to_json(const Registered& r) {
  return {{"session", r.session},
          {"code", r.code},
          {"token", r.token},
          {"machine_token", r.machine_token}};
}

json to_json(const Identity& i) {
  return {{"machine_id", i.machine_id}, {"secret", i.secret}, {"machine_token", i.machine_token}};
}

json to_json(const Polled& p) {
  json messages = json::array();
  for (const auto& m : p.messages) messages.push_back({{"id", m.id}, {"body", m.body}});
  return {{"messages", messages}};
}

// Adapts a record type to the DecodeAsJson callable that check_decode_cases takes, passing decode
// errors through unchanged so their messages can be compared with the table.
template <class Record>
DecodeAsJson as_json() {
  return [](std::string_view input) -> Result<json> {
    auto record = Record::from_json(input);
    if (!record) return std::unexpected(record.error());
    return to_json(*record);
  };
}

TEST(Records, EveryReplyLineOfTheTableDecodesAsRecorded) {
  check_decode_cases({{"Registered", as_json<Registered>()},
                      {"Identity", as_json<Identity>()},
                      {"Polled", as_json<Polled>()}});
}

std::string nested(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(Records, ValidateJsonValueAcceptsOneValueOfAnyKind) {
  // The last accepted text repeats a key, so duplicates are not refused by this check.
  for (const char* ok : {"null", " 1 ", "\"x\"", "[1,{\"a\":[]}]", "{\"a\":1,\"a\":2}"}) {
    EXPECT_TRUE(validate_json_value(ok)) << ok;
  }
  struct Bad {
    const char* text;
    const char* message;
  };
  for (const auto& bad :
       {Bad{"", "EOF while parsing a value at line 1 column 0"},
        Bad{"{} x", "trailing characters at line 1 column 4"},
        Bad{"<html>", "expected value at line 1 column 1"},
        Bad{"[\"\\ud800\"]", "unexpected end of hex escape at line 1 column 9"}}) {
    const auto status = validate_json_value(bad.text);
    ASSERT_FALSE(status) << bad.text;
    EXPECT_EQ(status.error().message(), bad.message);
  }
  // 127 levels are the deepest value accepted.
  EXPECT_FALSE(validate_json_value(nested(128)));
  EXPECT_TRUE(validate_json_value(nested(127)));
}

TEST(Records, InvalidResponseKeepsTheWholeMessageAndNoCauses) {
  const auto decoded = Polled::from_json("{\"messages\":null}");
  ASSERT_FALSE(decoded);
  // The wrapper keeps the full decode message after its prefix and adds no causes, so its long
  // form is the message alone.
  const Error error = invalid_response(decoded.error());
  EXPECT_EQ(error.message(),
            "réponse invalide: invalid type: null, expected a sequence at line 1 column 16");
  EXPECT_TRUE(error.causes().empty());
  EXPECT_EQ(error.long_form(), error.message());
}

TEST(Records, MessageDecodesOnItsOwn) {
  // A message also decodes alone from a two-element array, and its id can hold the smallest int64.
  const auto decoded = Message::from_json(R"([-9223372036854775808,"b"])");
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->id, INT64_MIN);
  EXPECT_EQ(decoded->body, "b");
}

}  // namespace
}  // namespace qa
