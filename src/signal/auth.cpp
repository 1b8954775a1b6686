/*
 * Derives session keys with PBKDF2-HMAC-SHA-256, and tags, seals and opens the JSON envelopes that
 * carry an offer or an answer. MacState owns an OpenSSL HMAC context from construction until
 * finish, a move or destruction. mac_state feeds it kind, the separator byte and the SDP in that
 * order, and both seal_envelope and verify_mac go through it, so sealing and checking hash the
 * same bytes. open_envelope parses the body, checks the kind, then the tag, and only then yields
 * the SDP. Every OpenSSL failure here ends the program through crypto_failure instead of returning
 * an error.
 */
#include "signal/auth.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <climits>
#include <iterator>
#include <utility>
#include <variant>

#include "core/error.h"
#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/utf8.h"
#include "signal/hex.h"

namespace qa {
namespace {

// OpenSSL fails these calls only when it cannot allocate or its provider is broken; a wrong key
// or tag would silently break every session, so the failure ends the program.
[[noreturn]] void crypto_failure(std::string_view what) {
  char detail[256];
  // Takes the oldest queued OpenSSL error and writes its text, cut and NUL-terminated, into the
  // 256 bytes.
  ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
  fatal(what, detail);
}

// PKCS5_PBKDF2_HMAC takes int lengths, and a size above INT_MAX would turn negative when cast, so
// it is fatal rather than quietly truncated.
int checked_length(size_t size) {
  if (size > INT_MAX) fatal("dérivation de clé impossible", "texte trop long");
  return static_cast<int>(size);
}

struct Envelope {
  std::string kind;
  std::string sdp;
  std::string mac;
};

// Only the object form counts (an array of three strings is not an envelope), and a member named
// twice makes the envelope ambiguous, so it is refused rather than resolved either way.
std::optional<Envelope> parse_envelope(std::string_view body) {
  auto value =
      json::decode_document(body, [](json::Reader& reader) { return reader.read_value(); });
  if (!value) return std::nullopt;
  auto* object = std::get_if<json::Value::Object>(&value->data);
  if (object == nullptr) return std::nullopt;

  Envelope envelope;
  const std::pair<std::string_view, std::string*> fields[] = {
      {"kind", &envelope.kind}, {"sdp", &envelope.sdp}, {"mac", &envelope.mac}};
  // seen[i] records that fields[i] was filled. A second member with that name, or a value that is
  // not a string, rejects the whole body.
  bool seen[std::size(fields)] = {};
  // Members with any other name are ignored.
  for (auto& [key, member] : *object) {
    for (size_t i = 0; i < std::size(fields); ++i) {
      if (key != fields[i].first) continue;
      auto* text = std::get_if<std::string>(&member.data);
      if (text == nullptr || seen[i]) return std::nullopt;
      *fields[i].second = std::move(*text);
      seen[i] = true;
    }
  }
  // All three members are required: {"kind":"offer","sdp":"x"} with no mac fails here.
  for (bool present : seen) {
    if (!present) return std::nullopt;
  }
  return envelope;
}

}  // namespace

SessionKey pbkdf2_hmac_sha256(std::string_view password, std::string_view salt,
                              uint32_t iterations) {
  SessionKey key;
  // PKCS5_PBKDF2_HMAC takes the count as an int, so a larger uint32_t would wrap when cast.
  if (iterations > INT_MAX) fatal("dérivation de clé impossible", "trop d'itérations");
  if (PKCS5_PBKDF2_HMAC(password.data(), checked_length(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        checked_length(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(key.size()), key.data()) != 1) {
    crypto_failure("dérivation de clé impossible");
  }
  return key;
}

SessionKey derive_session_key(std::string_view secret, std::string_view session) {
  return pbkdf2_hmac_sha256(secret, session, kSessionKeyIterations);
}

MacState::MacState(const SessionKey& key) {
  // Fetched from the default library context. EVP_MAC_CTX_new keeps its own reference to the
  // fetched MAC, which is why the MAC can be freed right after.
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
  if (mac == nullptr) crypto_failure("HMAC-SHA-256 indisponible");
  ctx_ = EVP_MAC_CTX_new(mac);
  EVP_MAC_free(mac);
  if (ctx_ == nullptr) crypto_failure("HMAC-SHA-256 indisponible");
  // A mutable array because OSSL_PARAM_construct_utf8_string takes char*. The length 0 makes
  // OpenSSL measure the text up to its NUL.
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_MAC_init(ctx_, key.data(), key.size(), params) != 1) {
    crypto_failure("HMAC-SHA-256 indisponible");
  }
}

// The source is left with a null context, so its destructor releases nothing.
MacState::MacState(MacState&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

MacState& MacState::operator=(MacState&& other) noexcept {
  // Without this guard a self-move would free the context and then adopt the freed pointer.
  if (this != &other) {
    EVP_MAC_CTX_free(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

// EVP_MAC_CTX_free erases the key schedule before releasing it.
MacState::~MacState() {
  EVP_MAC_CTX_free(ctx_);
}

// Successive calls hash as one concatenated input.
void MacState::update(std::string_view bytes) {
  if (EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) !=
      1) {
    crypto_failure("HMAC-SHA-256 indisponible");
  }
}

MacTag MacState::finish() && {
  MacTag tag;
  size_t length = 0;
  // The tag must fill exactly the 32 bytes of MacTag. Any other length counts as a crypto failure.
  if (EVP_MAC_final(ctx_, tag.data(), &length, tag.size()) != 1 || length != tag.size()) {
    crypto_failure("HMAC-SHA-256 indisponible");
  }
  // The context is released as soon as the tag exists, so the key schedule does not outlive the
  // computation. A later update would run on a null context.
  EVP_MAC_CTX_free(std::exchange(ctx_, nullptr));
  return tag;
}

MacState mac_state(const SessionKey& key, std::string_view kind, std::string_view sdp) {
  MacState state(key);
  state.update(kind);
  // The bytes fed are kind, one separator byte and the SDP. Sealing and verifying both use this
  // order, so the peer must hash the same bytes.
  state.update(std::string_view(&kMacSeparator, 1));
  state.update(sdp);
  return state;
}

bool verify_mac(const SessionKey& key, std::string_view kind, std::string_view sdp,
                std::string_view mac) {
  const auto received = decode_hex(mac);
  // Odd, non-hex or wrong-length text is refused before any MAC is computed. For example, 62 hex
  // digits decode to 31 bytes and return false here.
  if (!received || received->size() != MacTag{}.size()) return false;
  const MacTag expected = mac_state(key, kind, sdp).finish();
  // The time taken does not depend on where the first differing byte lies.
  return CRYPTO_memcmp(received->data(), expected.data(), expected.size()) == 0;
}

std::optional<std::string> open_envelope(const SessionKey& key, std::string_view expected_kind,
                                         std::string_view body) {
  auto envelope = parse_envelope(body);
  // The kind is checked before the tag, so an envelope of another kind is refused without any MAC
  // work.
  if (!envelope || envelope->kind != expected_kind) return std::nullopt;
  if (!verify_mac(key, envelope->kind, envelope->sdp, envelope->mac)) return std::nullopt;
  return std::move(envelope->sdp);
}

std::string seal_envelope(const SessionKey& key, std::string_view kind, std::string_view sdp) {
  // The tag covers exactly the texts that the envelope carries, so that ill-formed UTF-8 (which
  // the writer replaces) cannot produce an envelope that fails at the other end.
  const std::string kind_text = utf8_lossy(kind);
  const std::string sdp_text = utf8_lossy(sdp);
  const MacTag tag = mac_state(key, kind_text, sdp_text).finish();
  // The tag is written in lowercase, while verify_mac also accepts uppercase digits.
  return to_compact_json(Json{{"kind", kind_text}, {"mac", to_lower_hex(tag)}, {"sdp", sdp_text}});
}

}  // namespace qa
