// The reader on arbitrary bytes: what it accepts is JSON by another reader's judgement too, every
// refusal names its position, and skipping (syntax only) accepts whatever reading accepts.

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_checks.h"
#include "signal/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qa::fuzz::require;
  const std::string_view input = qa::fuzz::bytes(data, size);

  const auto status = qa::validate_json_value(input);
  if (status) {
    require(nlohmann::json::accept(input), "accepted text that is not JSON");
  } else {
    require(qa::fuzz::ends_with_position(status.error().message()), "refusal without position");
  }

  // The same bytes as a member that the record does not know, which is skipped.
  const std::string reply = R"({"session":"s","code":"c","token":"t","machine_token":"m","z":)" +
                            std::string(input) + "}";
  const auto registered = qa::Registered::from_json(reply);
  if (status) require(registered.has_value(), "skipping refused a value that reading accepts");
  if (!registered) {
    require(qa::fuzz::ends_with_position(registered.error().message()), "refusal without position");
  }
  return 0;
}
