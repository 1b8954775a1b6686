#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Authentication of the offer and the answer relayed by the rendezvous service. Both ends derive
// the session key from the machine secret (which the service never sees) and the registration's
// session identifier, and tag each envelope with HMAC-SHA-256 over kind, separator and SDP.

typedef struct evp_mac_ctx_st EVP_MAC_CTX;

namespace qa {

using SessionKey = std::array<uint8_t, 32>;
using MacTag = std::array<uint8_t, 32>;

// Fixed by the protocol: the technician's console must use the same values.
inline constexpr uint32_t kSessionKeyIterations = 600'000;
inline constexpr char kMacSeparator = '\n';

// PBKDF2-HMAC-SHA-256 with the secret as password and the session identifier as salt.
SessionKey derive_session_key(std::string_view secret, std::string_view session);

// The same derivation with any iteration count (known-answer tests, benchmarks).
SessionKey pbkdf2_hmac_sha256(std::string_view password, std::string_view salt,
                              uint32_t iterations);

// An HMAC-SHA-256 computation in progress. The key material inside OpenSSL is erased when it
// ends.
class MacState {
 public:
  explicit MacState(const SessionKey& key);
  MacState(MacState&& other) noexcept;
  MacState& operator=(MacState&& other) noexcept;
  MacState(const MacState&) = delete;
  MacState& operator=(const MacState&) = delete;
  ~MacState();

  void update(std::string_view bytes);
  // Ends the computation; the state cannot be fed again afterwards.
  MacTag finish() &&;

 private:
  EVP_MAC_CTX* ctx_ = nullptr;
};

// A computation already fed with the authenticated text: kind, separator, sdp.
MacState mac_state(const SessionKey& key, std::string_view kind, std::string_view sdp);

// True when mac is the hexadecimal tag (64 digits of either case) of kind and sdp. Compares in
// constant time.
bool verify_mac(const SessionKey& key, std::string_view kind, std::string_view sdp,
                std::string_view mac);

// The test of a relayed message body: an object whose members kind, sdp and mac are strings, the
// kind equal to the expected one and the tag verifying. Returns the SDP when it passes.
std::optional<std::string> open_envelope(const SessionKey& key, std::string_view expected_kind,
                                         std::string_view body);

// The compact envelope {"kind","mac","sdp"} with the tag in lowercase hexadecimal.
std::string seal_envelope(const SessionKey& key, std::string_view kind, std::string_view sdp);

}  // namespace qa
