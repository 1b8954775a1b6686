// Identity::from_json on arbitrary bytes (the identity file): refusals carry a position, and a
// decoded identity written back as JSON decodes to the same identity.

#include "core/json_writer.h"
#include "fuzz/fuzz_checks.h"
#include "signal/identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qa::fuzz::require;
  const auto decoded = qa::Identity::from_json(qa::fuzz::bytes(data, size));
  if (!decoded) {
    require(qa::fuzz::ends_with_position(decoded.error().message()), "refusal without position");
    return 0;
  }
  const std::string again = qa::to_compact_json({{"machine_id", decoded->machine_id},
                                                 {"secret", decoded->secret},
                                                 {"machine_token", decoded->machine_token}});
  const auto round = qa::Identity::from_json(again);
  require(round && *round == *decoded, "identity does not survive writing and reading");
  return 0;
}
