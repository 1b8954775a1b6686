/*
 * Decodes the identity file's JSON into an Identity with json::read_record, using the record shape
 * built from the three field names. Each field value must be a JSON string.
 */
#include <array>

#include "core/json_record.h"
#include "signal/identity.h"

namespace qa {
namespace {

constexpr std::array<std::string_view, 3> kIdentityFields = {"machine_id", "secret",
                                                             "machine_token"};
constexpr json::RecordShape kIdentity = {"struct Identity", "struct Identity with 3 elements",
                                         kIdentityFields};

json::DecodeResult<Identity> read_identity(json::Reader& reader) {
  Identity out;
  auto read = json::read_record(reader, kIdentity, [&](json::Reader& r, size_t field) {
    // The callback gets an index into kIdentityFields, so these targets must stay in the same
    // order as those names.
    std::string* targets[] = {&out.machine_id, &out.secret, &out.machine_token};
    auto text = json::read_string(r);
    // A value that is not a string ends the whole record with the string reader's error.
    if (!text) return json::DecodeResult<void>(json::fail(std::move(text).error()));
    *targets[field] = std::move(*text);
    return json::DecodeResult<void>();
  });
  if (!read) return json::fail(std::move(read).error());
  return out;
}

}  // namespace

Result<Identity> Identity::from_json(std::string_view bytes) {
  return json::decode_document(bytes, read_identity);
}

}  // namespace qa
