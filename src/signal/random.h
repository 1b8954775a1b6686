#pragma once

#include <cstdint>
#include <span>

namespace qa {

// Fills the buffer from OpenSSL's generator: one DRBG per thread, seeded by the operating system.
// A generator that cannot deliver is fatal: a secret drawn from anything weaker would be guessable.
void fill_random(std::span<uint8_t> out);

}  // namespace qa
