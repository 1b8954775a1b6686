#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.h"

namespace qa {

// One remote-control command of the "control" channel.
struct Move {
  double x = 0;
  double y = 0;
  friend bool operator==(const Move&, const Move&) = default;
};
struct Button {
  std::string button;
  bool down = false;
  friend bool operator==(const Button&, const Button&) = default;
};
struct Scroll {
  int32_t dx = 0;
  int32_t dy = 0;
  friend bool operator==(const Scroll&, const Scroll&) = default;
};
struct Key {
  std::string name;
  bool down = false;
  friend bool operator==(const Key&, const Key&) = default;
};
struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
struct CtrlAltDel {
  friend bool operator==(const CtrlAltDel&, const CtrlAltDel&) = default;
};
struct SelectScreen {
  uint64_t index = 0;
  friend bool operator==(const SelectScreen&, const SelectScreen&) = default;
};

// Variant order is the wire order: move, button, scroll, key, text, ctrl_alt_del, select_screen.
struct Command {
  std::variant<Move, Button, Scroll, Key, Text, CtrlAltDel, SelectScreen> value;

  // Decodes one message payload (text or binary alike).
  static Result<Command> from_json(std::string_view payload);

  friend bool operator==(const Command&, const Command&) = default;
};

// The variant number 0 to 6 of a tag, or the unknown-variant error.
Result<size_t> command_kind_from_tag(std::string_view tag);

}  // namespace qa
