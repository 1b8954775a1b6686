#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json_writer.h"
#include "signal/identity.h"

namespace qa {

class HttpClient;

// One registration with the rendezvous service. Move-only: it owns the registration's HTTP
// connection and its session key, which is erased when the registration is released. The key
// never leaves it: offers are verified in poll and the answer is sealed by seal_answer.
class Signal {
 public:
  struct PollResult {
    std::vector<std::string> offers;  // SDP texts of the accepted envelopes, in message order
    size_t rejected = 0;
  };

  // Registers the machine; stores and saves a new machine token in the identity when the
  // service hands one out.
  static Result<Signal> register_machine(const std::string& base_url, Identity& identity);

  Signal(Signal&&) noexcept = default;
  Signal& operator=(Signal&&) noexcept = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  ~Signal();

  // Fetches the relayed messages and keeps the authenticated envelopes of the expected kind.
  Result<PollResult> poll(std::string_view expected_kind);
  // The answer's envelope, authenticated with this registration's key, ready for send.
  std::string seal_answer(std::string_view sdp) const;
  // Relays one message text (the answer's envelope) to the console.
  Status send(std::string_view body) const;
  // Ends the registration; every outcome is ignored.
  void close() const;

  const std::string& code_display() const { return code_display_; }
  const std::string& session() const { return session_; }
  int64_t after() const { return after_; }

 private:
  Signal() = default;

  // One exchange: posts the request and decodes a 2xx reply as Reply.
  template <class Reply>
  static Result<Reply> call(HttpClient& client, const std::string& url, const Json& request);

  std::string base_url_;
  std::string session_;
  std::string token_;
  std::string code_display_;
  std::shared_ptr<HttpClient> client_;
  int64_t after_ = 0;
  std::array<uint8_t, 32> key_{};
};

}  // namespace qa
