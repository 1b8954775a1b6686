#pragma once

// A rendezvous service for tests: plain HTTP on 127.0.0.1 at a free port, in the test's own
// process (RendezvousService::start) or standalone (the test-rendezvous executable, which prints
// its URL on standard output and serves until killed).
//
// Every request is a POST of a JSON object to any path; its member "action" selects the work.
// Agent side:
//   register {machine_token}          -> {"code","machine_token","session","token"}: a new
//                                        registration; an empty machine_token gets a new one,
//                                        any other is handed back (see hand_out_machine_token)
//   poll {after, session, token}      -> {"messages":[{"id","body"},...]}: the queued messages
//                                        whose id is above `after`, in queue order
//   send {body, session, token}       -> {"ok":true}; the body is kept for test_sent
//   close {session, token}            -> {"ok":true}; later polls get 410
// Unknown session or wrong token: 403; malformed request: 400. Each answer can be replaced by a
// scripted reply (status, body, delay, or no reply / no body until the service stops).
//
// Test side, for a test in another process (not recorded as requests):
//   test_queue {code|session, body[, id]}  -> {"id":N}      message for that registration
//   test_sent {code|session}               -> {"bodies":[...]}  what the agent sent, in order
//   test_requests {}                       -> {"requests":[{"action","body"},...]}
//   test_registrations {}                  -> {"registrations":[{"code","session","token",
//                                             "machine_token","closed"},...]}
//   test_script {for[, status][, body][, delay_ms][, hold: "reply"|"body"]} -> {"ok":true}
//                                          scripts the next reply to the action named by "for"
//   test_machine_token {machine_token}     -> {"ok":true}   see hand_out_machine_token

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json_writer.h"

namespace qa::test {

// Replaces the service's own answer to one request of an action. Without status and body the
// service's own answer goes out, after the delay or hold.
struct ScriptedReply {
  enum class Hold {
    kNone,
    kReply,  // nothing is sent until the service stops
    kBody,   // status line and headers go out at once, the body only when the service stops
  };
  std::optional<int> status;        // 200 when only a body is given
  std::optional<std::string> body;  // empty when only a status is given
  std::chrono::milliseconds delay{0};
  Hold hold = Hold::kNone;
};

struct RecordedRequest {
  std::string action;  // empty when the body holds none
  Json body;           // null when the body is not JSON
  std::string raw_body;
  std::string content_type;
};

struct TestRegistration {
  std::string code;
  std::string session;
  std::string token;
  std::string machine_token;
  bool closed = false;
};

class RendezvousService {
 public:
  static Result<std::unique_ptr<RendezvousService>> start();
  // Stops serving; held replies are released first.
  ~RendezvousService();

  // "http://127.0.0.1:<port>/api.php"
  const std::string& url() const;

  // Scripts the reply to the next request of this action not yet scripted (first in, first out).
  void script(const std::string& action, ScriptedReply reply);
  // From now on every registration hands out this machine token.
  void hand_out_machine_token(std::string token);

  // Queues a message for the registration with this code or session; returns its id. Without an
  // explicit id the next one above every id so far is used.
  Result<int64_t> queue_message(std::string_view code_or_session, std::string body,
                                std::optional<int64_t> id = std::nullopt);
  // The bodies of the registration's "send" requests, in order.
  std::vector<std::string> sent(std::string_view code_or_session) const;

  std::vector<RecordedRequest> requests() const;
  std::vector<TestRegistration> registrations() const;
  // Waits until at least n requests have been recorded; false when the time ran out first.
  bool wait_for_requests(size_t n, std::chrono::milliseconds timeout) const;

 private:
  struct State;
  RendezvousService();
  std::unique_ptr<State> state_;
};

}  // namespace qa::test
