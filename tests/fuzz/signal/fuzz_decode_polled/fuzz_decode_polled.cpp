// Polled::from_json on arbitrary bytes: refusals carry a position, and a decoded reply written
// back as JSON decodes to the same messages in the same order.

#include "core/json_writer.h"
#include "fuzz/fuzz_checks.h"
#include "signal/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qa::fuzz::require;
  const auto decoded = qa::Polled::from_json(qa::fuzz::bytes(data, size));
  if (!decoded) {
    require(qa::fuzz::ends_with_position(decoded.error().message()), "refusal without position");
    return 0;
  }
  qa::Json messages = qa::Json::array();
  for (const auto& m : decoded->messages) messages.push_back({{"id", m.id}, {"body", m.body}});
  const auto round = qa::Polled::from_json(qa::to_compact_json({{"messages", messages}}));
  require(round && *round == *decoded, "reply does not survive writing and reading");
  return 0;
}
