#pragma once

// An identity whose secret the test knows, so that it can play the technician: derive the session
// key from the code and seal offers that the agent accepts.

#include "signal/identity.h"

namespace qa::test {

inline constexpr const char* kKnownMachineId = "0123456789abcdef0123456789abcdef";
inline constexpr const char* kKnownSecret = "H7QX";

inline Identity known_identity() {
  return Identity{kKnownMachineId, kKnownSecret, ""};
}

}  // namespace qa::test
