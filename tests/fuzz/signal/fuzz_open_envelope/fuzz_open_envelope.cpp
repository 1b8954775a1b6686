// open_envelope on arbitrary message bodies, as the rendezvous service relays them: it never
// fails other than by refusing, what it opens seals back to a body that opens the same, and a
// body sealed for any SDP opens to that SDP and to nothing once one byte of its tag changes.

#include <string>

#include "core/utf8.h"
#include "fuzz/fuzz_checks.h"
#include "signal/auth.h"

namespace {

const qa::SessionKey& key() {
  static const qa::SessionKey k = [] {
    qa::SessionKey out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7 + 1);
    return out;
  }();
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qa::fuzz::require;
  const std::string_view body = qa::fuzz::bytes(data, size);

  if (const auto sdp = qa::open_envelope(key(), "offer", body)) {
    const auto again = qa::open_envelope(key(), "offer", qa::seal_envelope(key(), "offer", *sdp));
    require(again && *again == *sdp, "an opened offer does not survive sealing");
    require(!qa::open_envelope(key(), "answer", body), "an offer opens as an answer");
  }

  // The same bytes as the SDP of an envelope of our own making (JSON text is UTF-8).
  if (!qa::is_valid_utf8(body)) return 0;
  std::string sealed = qa::seal_envelope(key(), "offer", body);
  const auto opened = qa::open_envelope(key(), "offer", sealed);
  require(opened && *opened == body, "a sealed offer does not open to its SDP");
  const size_t tag = sealed.find(R"("mac":")") + 7;
  sealed[tag] = sealed[tag] == '0' ? '1' : '0';
  require(!qa::open_envelope(key(), "offer", sealed), "a changed tag still verifies");
  return 0;
}
