#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace qa {

// The digits 2-9 and the capital letters without I, L and O: 31 characters.
inline constexpr std::string_view kCodeAlphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";

// The machine identity, the only state kept between runs, in ".quorvellan-assist.json".
struct Identity {
  std::string machine_id;
  std::string secret;
  std::string machine_token;

  // Reads the identity file, or makes a new identity in memory (not written). Never fails.
  static Identity load_or_create();
  // Decodes the file's bytes (same rules as the service replies).
  static Result<Identity> from_json(std::string_view bytes);
  // Replaces the file atomically with the compact JSON of the three members in declared order.
  Status save() const;

  friend bool operator==(const Identity&, const Identity&) = default;
};

// Where the identity file lies, worked out afresh at every call.
std::string identity_path();

// n characters drawn uniformly from kCodeAlphabet with a cryptographically secure generator.
std::string random_code(size_t n);

}  // namespace qa
