// Command decoding: the Command rows of the recorded table (shared with the service's records,
// see decode_cases.h), and what the table cannot show clearly: the depth of held-back members and
// the tag table.

#include "input/command.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "support/decode_cases/decode_cases.h"

namespace qa {
namespace {

using nlohmann::json;

// Gives each Command alternative a JSON object naming it in "variant" plus its fields, so a
// decoded command can be compared with a recorded row; std::visit picks the overload of whichever
// alternative is held.
json to_json(const Command& c) {
  struct ToJson {
    json operator()(const Move& m) const { return {{"variant", "Move"}, {"x", m.x}, {"y", m.y}}; }
    json operator()(const Button& b) const {
      return {{"variant", "Button"}, {"button", b.button}, {"down", b.down}};
    }
    json operator()(const Scroll& s) const {
      return {{"variant", "Scroll"}, {"dx", s.dx}, {"dy", s.dy}};
    }
    json operator()(const Key& k) const {
      return {{"variant", "Key"}, {"name", k.name}, {"down", k.down}};
    }
    json operator()(const Text& t) const { return {{"variant", "Text"}, {"text", t.text}}; }
    json operator()(const CtrlAltDel&) const { return {{"variant", "CtrlAltDel"}}; }
    json operator()(const SelectScreen& s) const {
      return {{"variant", "SelectScreen"}, {"index", s.index}};
    }
  };
  return std::visit(ToJson{}, c.value);
}

TEST(CommandDecoding, EveryCommandLineOfTheTableDecodesAsRecorded) {
  // A decode failure is passed on unchanged, so rows that record an error are compared on its
  // message.
  check_decode_cases({{"Command", [](std::string_view input) -> Result<json> {
                         auto command = Command::from_json(input);
                         if (!command) return std::unexpected(command.error());
                         return to_json(*command);
                       }}});
}

// nested(3) gives "[[[]]]": depth opening brackets, then as many closing ones.
std::string nested(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(CommandDecoding, HeldBackMembersStopAtTheDepthLimit) {
  const auto decoded =
      Command::from_json(R"({"t":"text","text":"a","z":)" + nested(1'000'000) + "}");
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().message(), "recursion limit exceeded at line 1 column 154");
}

TEST(CommandDecoding, TagsMapToVariantNumbersByteForByte) {
  const std::pair<const char*, size_t> known[] = {
      {"move", 0}, {"button", 1},       {"scroll", 2},       {"key", 3},
      {"text", 4}, {"ctrl_alt_del", 5}, {"select_screen", 6}};
  for (const auto& [tag, kind] : known) {
    const auto got = command_kind_from_tag(tag);
    ASSERT_TRUE(got) << tag;
    EXPECT_EQ(*got, kind) << tag;
  }
  // Matching is exact: a capital, a leading or trailing space, the empty tag or a dash instead of
  // an underscore are refused, and the message quotes the tag as given.
  for (const char* unknown : {"Move", " move", "move ", "", "ctrl-alt-del"}) {
    const auto got = command_kind_from_tag(unknown);
    ASSERT_FALSE(got) << unknown;
    EXPECT_EQ(got.error().message(),
              fmt::format("unknown variant `{}`, expected one of `move`, `button`, `scroll`, "
                          "`key`, `text`, `ctrl_alt_del`, `select_screen`",
                          unknown));
  }
}

}  // namespace
}  // namespace qa
