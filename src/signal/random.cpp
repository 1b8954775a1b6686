/*
 * Fills a buffer from OpenSSL's RAND_bytes in chunks of at most INT_MAX bytes, because that call
 * takes an int length. Any failure is fatal.
 */
#include "signal/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "core/error.h"

namespace qa {

void fill_random(std::span<uint8_t> out) {
  while (!out.empty()) {
    const size_t chunk = std::min<size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) {
      char detail[256];
      ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
      fatal("générateur aléatoire indisponible", detail);
    }
    out = out.subspan(chunk);
  }
}

}  // namespace qa
