// Registered::from_json on arbitrary bytes: refusals carry a position, and a decoded record
// written back as JSON decodes to the same record.

#include "core/json_writer.h"
#include "fuzz/fuzz_checks.h"
#include "signal/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qa::fuzz::require;
  const auto decoded = qa::Registered::from_json(qa::fuzz::bytes(data, size));
  if (!decoded) {
    require(qa::fuzz::ends_with_position(decoded.error().message()), "refusal without position");
    return 0;
  }
  const std::string again = qa::to_compact_json({{"session", decoded->session},
                                                 {"code", decoded->code},
                                                 {"token", decoded->token},
                                                 {"machine_token", decoded->machine_token}});
  const auto round = qa::Registered::from_json(again);
  require(round && *round == *decoded, "record does not survive writing and reading");
  return 0;
}
