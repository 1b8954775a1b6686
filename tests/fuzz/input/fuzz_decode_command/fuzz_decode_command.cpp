// Command::from_json on arbitrary bytes: a refusal about the text itself carries a position, one
// about the members held back does not; a decoded command decodes the same in its array form.

#include "core/json_writer.h"
#include "fuzz/fuzz_checks.h"
#include "input/command.h"

namespace {

// The array form of a command; doubles are left out because their text may not read back to the
// very same double.
std::optional<qa::Json> array_form(const qa::Command& command) {
  struct Form {
    std::optional<qa::Json> operator()(const qa::Move&) const { return std::nullopt; }
    std::optional<qa::Json> operator()(const qa::Button& b) const {
      return qa::Json::array({"button", b.button, b.down});
    }
    std::optional<qa::Json> operator()(const qa::Scroll& s) const {
      return qa::Json::array({"scroll", s.dx, s.dy});
    }
    std::optional<qa::Json> operator()(const qa::Key& k) const {
      return qa::Json::array({"key", k.name, k.down});
    }
    std::optional<qa::Json> operator()(const qa::Text& t) const {
      return qa::Json::array({"text", t.text});
    }
    std::optional<qa::Json> operator()(const qa::CtrlAltDel&) const {
      return qa::Json::array({"ctrl_alt_del"});
    }
    std::optional<qa::Json> operator()(const qa::SelectScreen& s) const {
      return qa::Json::array({"select_screen", s.index});
    }
  };
  return std::visit(Form{}, command.value);
}

// Refusals of the members held back: the reader has left them behind, so they name no position.
bool about_members(std::string_view message) {
  if (message.starts_with("invalid length ")) return true;
  if (message.starts_with("missing field `") || message.starts_with("duplicate field `")) {
    return !message.starts_with("missing field `t`") && !message.starts_with("duplicate field `t`");
  }
  if (message.starts_with("invalid type: ") || message.starts_with("invalid value: ")) {
    for (std::string_view member : {", expected f64", ", expected i32", ", expected usize",
                                    ", expected a boolean", ", expected a string"}) {
      if (message.ends_with(member)) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qa::fuzz::require;
  const auto decoded = qa::Command::from_json(qa::fuzz::bytes(data, size));
  if (!decoded) {
    const std::string message = decoded.error().message();
    require(qa::fuzz::ends_with_position(message) != about_members(message),
            "position where none belongs, or none where one does");
    return 0;
  }
  if (const auto form = array_form(*decoded)) {
    const auto round = qa::Command::from_json(qa::to_compact_json(*form));
    require(round && *round == *decoded, "command does not survive writing and reading");
  }
  return 0;
}
