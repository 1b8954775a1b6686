/*
 * Runs the agent's side of the rendezvous service. register_machine creates an HTTP client,
 * registers with the machine token and builds a Signal holding the session, its token and a
 * session key derived from the identity's secret. Every later exchange goes through call, which
 * posts a compact JSON request, turns non-2xx statuses into errors and picks the reply decoder by
 * type. poll advances the after cursor and filters envelopes with the key, seal_answer and send
 * relay the answer, and close ends the registration while ignoring its outcome.
 */
#include "signal/signal.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <type_traits>

#include "core/console.h"
#include "signal/auth.h"
#include "signal/http.h"
#include "signal/records.h"

namespace qa {
namespace {

// The reply to "send": any JSON value, whose content is not used.
struct AnyJsonValue {};

// The overloads are selected by the type_identity tag, so call<Reply> finds its decoder at compile
// time.
Result<Registered> decode_reply(std::string_view text, std::type_identity<Registered>) {
  return Registered::from_json(text);
}

Result<Polled> decode_reply(std::string_view text, std::type_identity<Polled>) {
  return Polled::from_json(text);
}

Result<AnyJsonValue> decode_reply(std::string_view text, std::type_identity<AnyJsonValue>) {
  if (auto valid = validate_json_value(text); !valid) return std::unexpected(valid.error());
  return AnyJsonValue{};
}

}  // namespace

template <class Reply>
Result<Reply> Signal::call(HttpClient& client, const std::string& url, const Json& request) {
  auto reply = client.post_json(url, to_compact_json(request));
  if (!reply) return std::unexpected(std::move(reply.error()));
  // Any status outside 200–299 fails; {:03} pads to three digits, so a 404 reads "serveur: 404"
  // followed by the reason phrase and the echoed body.
  if (reply->status < 200 || reply->status > 299) {
    return fail(fmt::format("serveur: {:03} {} {}", reply->status, reason_phrase(reply->status),
                            echoed(reply->body)));
  }
  auto decoded = decode_reply(reply->body, std::type_identity<Reply>{});
  // A 2xx reply that does not decode is reported as an invalid response that carries the decoder's
  // message.
  if (!decoded) return std::unexpected(invalid_response(decoded.error()));
  return decoded;
}

Result<Signal> Signal::register_machine(const std::string& base_url, Identity& identity) {
  auto client = HttpClient::create();
  if (!client) return std::unexpected(std::move(client.error()));
  const Json request = {{"action", "register"}, {"machine_token", identity.machine_token}};
  auto registered = call<Registered>(**client, base_url, request);
  if (!registered) return std::unexpected(std::move(registered.error()));

  // The identity is saved only when the token changed, and a save failure fails the whole
  // registration.
  if (registered->machine_token != identity.machine_token) {
    // Kept in memory even when the file cannot be written: the next attempt sends it again.
    identity.machine_token = registered->machine_token;
    if (auto saved = identity.save(); !saved) return std::unexpected(std::move(saved.error()));
  }

  Signal signal;
  signal.base_url_ = base_url;
  signal.session_ = std::move(registered->session);
  signal.token_ = std::move(registered->token);
  // For code "1234" and secret "ab" the display is "1234-ab".
  signal.code_display_ = registered->code + "-" + identity.secret;
  signal.client_ = std::move(*client);
  // The key depends on both the secret and this session, so a new registration gets a new key.
  signal.key_ = derive_session_key(identity.secret, signal.session_);
  return signal;
}

Signal::~Signal() {
  // The destructor also runs for moved-from objects, and each one erases its own copy of the key
  // array.
  OPENSSL_cleanse(key_.data(), key_.size());
}

Result<Signal::PollResult> Signal::poll(std::string_view expected_kind) {
  const Json request = {
      {"action", "poll"}, {"after", after_}, {"session", session_}, {"token", token_}};
  auto polled = call<Polled>(*client_, base_url_, request);
  if (!polled) return std::unexpected(std::move(polled.error()));

  PollResult result;
  for (Message& message : polled->messages) {
    // Every message raises `after`, rejected ones too, so none is fetched twice.
    after_ = std::max(after_, message.id);
    // Envelopes for which open_envelope yields nothing are only counted in rejected.
    if (auto sdp = open_envelope(key_, expected_kind, message.body)) {
      result.offers.push_back(std::move(*sdp));
    } else {
      ++result.rejected;
    }
  }
  return result;
}

std::string Signal::seal_answer(std::string_view sdp) const {
  return seal_envelope(key_, "answer", sdp);
}

Status Signal::send(std::string_view body) const {
  const Json request = {
      {"action", "send"}, {"body", body}, {"session", session_}, {"token", token_}};
  auto sent = call<AnyJsonValue>(*client_, base_url_, request);
  if (!sent) return std::unexpected(std::move(sent.error()));
  return {};
}

void Signal::close() const {
  const Json request = {{"action", "close"}, {"session", session_}, {"token", token_}};
  // The service's answer changes nothing for the agent: status, body and errors are dropped.
  (void)client_->post_json_until_headers(base_url_, to_compact_json(request));
}

}  // namespace qa
