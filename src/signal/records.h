#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace qa {

// The rendezvous service's replies. Decoders return the reader's message with its position
// ("… at line L column C") as the error.

struct Registered {
  std::string session;
  std::string code;
  std::string token;
  std::string machine_token;

  static Result<Registered> from_json(std::string_view text);
  friend bool operator==(const Registered&, const Registered&) = default;
};

struct Message {
  int64_t id = 0;
  std::string body;

  // One element of "messages" on its own.
  static Result<Message> from_json(std::string_view text);
  friend bool operator==(const Message&, const Message&) = default;
};

struct Polled {
  std::vector<Message> messages;

  static Result<Polled> from_json(std::string_view text);
  friend bool operator==(const Polled&, const Polled&) = default;
};

// Checks that a reply holds exactly one well-formed JSON value of any kind.
Status validate_json_value(std::string_view text);

// "réponse invalide: {}" around a decoding error; the result has no causes.
Error invalid_response(const Error& decoding_error);

}  // namespace qa
