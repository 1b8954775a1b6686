#include "rendezvous/rendezvous_service.h"

#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace qa::test {
namespace {

// A message waiting for polls; ids need not be unique or ascending, since test_queue can give any
// id.
struct QueuedMessage {
  int64_t id;
  std::string body;
};

// Per-registration state: messages queued for the agent, bodies the agent sent, and the id that
// the next message without an explicit id gets.
struct Registration {
  TestRegistration info;
  std::vector<QueuedMessage> messages;
  std::vector<std::string> sent;
  int64_t next_id = 1;
};

struct Reply {
  int status = 200;
  std::string body;
};

// The pointer refers into `object` and is valid only while it lives; null when `object` is not an
// object, lacks the member, or holds a non-string there.
const std::string* string_member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

Reply json_reply(const Json& value) {
  return {200, to_compact_json(value)};
}
Reply error_reply(int status, const char* text) {
  return {status, to_compact_json(Json{{"error", text}})};
}

}  // namespace

// The mutex guards everything declared after it. listen_ended is atomic because the listener
// thread writes it while start() polls it.
struct RendezvousService::State {
  httplib::Server server;
  std::thread listener;
  std::atomic<bool> listen_ended = false;
  std::string url;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::vector<Registration> registrations;
  std::map<std::string, std::deque<ScriptedReply>> scripts;
  std::vector<RecordedRequest> requests;
  std::optional<std::string> machine_token;
  int64_t handed_out = 0;

  // Callers hold the mutex.
  Registration* find(std::string_view code_or_session) {
    // The first registration whose code or session equals the argument wins, so one lookup serves
    // both kinds of key.
    for (auto& r : registrations) {
      if (r.info.code == code_or_session || r.info.session == code_or_session) return &r;
    }
    return nullptr;
  }

  Registration* authorised(const Json& request) {
    const std::string* session = string_member(request, "session");
    const std::string* token = string_member(request, "token");
    if (session == nullptr || token == nullptr) return nullptr;
    // The session and the token must belong to the same registration; a valid token for another
    // session gives null.
    for (auto& r : registrations) {
      if (r.info.session == *session && r.info.token == *token) return &r;
    }
    return nullptr;
  }

  int64_t queue(Registration& r, std::string body, std::optional<int64_t> id) {
    const int64_t chosen = id.value_or(r.next_id);
    // An explicit id below next_id leaves it unchanged. An id at or above it moves it past that
    // id: with next_id 1, queueing id 10 makes the next implicit id 11. At INT64_MAX it stays put
    // instead of overflowing.
    if (chosen >= r.next_id) r.next_id = chosen == INT64_MAX ? chosen : chosen + 1;
    r.messages.push_back({chosen, std::move(body)});
    return chosen;
  }

  // Waits for the service to stop, or for the delay to pass; false once stopping.
  bool pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    // wait_for with a predicate returns true when stopping became true, so the negation is false
    // once stopping.
    return !changed.wait_for(lock, delay, [&] { return stopping; });
  }
  void wait_until_stopping() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stopping; });
  }

  Reply agent_reply(const std::string& action, const Json& request) {
    std::lock_guard lock(mutex);
    if (action == "register") {
      const std::string* presented = string_member(request, "machine_token");
      if (presented == nullptr) return error_reply(400, "machine_token manquant");
      const int64_t n = ++handed_out;
      // Codes step by 37: the first registration gets "400037", "session-1" and "token-1".
      TestRegistration info{fmt::format("{}", 400000 + n * 37), fmt::format("session-{}", n),
                            fmt::format("token-{}", n), *presented, false};
      // A token set by hand_out_machine_token overrides whatever was presented. Otherwise an empty
      // one is replaced by a generated token and a non-empty one is echoed back.
      if (machine_token) {
        info.machine_token = *machine_token;
      } else if (presented->empty()) {
        info.machine_token = fmt::format("machine-token-{}", n);
      }
      registrations.push_back(Registration{info, {}, {}, 1});
      return json_reply({{"code", info.code},
                         {"machine_token", info.machine_token},
                         {"session", info.session},
                         {"token", info.token}});
    }
    // Checked before authorisation, so an unknown action gets 400 rather than 403.
    if (action != "poll" && action != "send" && action != "close") {
      return error_reply(400, "action inconnue");
    }
    Registration* r = authorised(request);
    if (r == nullptr) return error_reply(403, "session inconnue");
    // Handled before the closed check, so closing an already closed session still succeeds.
    if (action == "close") {
      r->info.closed = true;
      return json_reply({{"ok", true}});
    }
    if (r->info.closed) return error_reply(410, "session fermée");
    if (action == "send") {
      const std::string* body = string_member(request, "body");
      if (body == nullptr) return error_reply(400, "body manquant");
      r->sent.push_back(*body);
      return json_reply({{"ok", true}});
    }
    // Only "poll" reaches here. Messages are listed in queue order, which is not id order when
    // explicit ids were queued out of sequence.
    auto after = request.find("after");
    if (after == request.end() || !after->is_number_integer()) {
      return error_reply(400, "after manquant");
    }
    const int64_t after_id = after->get<int64_t>();
    Json messages = Json::array();
    for (const auto& m : r->messages) {
      if (m.id > after_id) messages.push_back({{"id", m.id}, {"body", m.body}});
    }
    return json_reply({{"messages", std::move(messages)}});
  }

  // Not recorded as requests and never scripted; handle routes these here directly.
  Reply test_reply(const std::string& action, const Json& request) {
    std::lock_guard lock(mutex);
    if (action == "test_requests") {
      Json list = Json::array();
      for (const auto& r : requests) list.push_back({{"action", r.action}, {"body", r.body}});
      return json_reply({{"requests", std::move(list)}});
    }
    if (action == "test_registrations") {
      Json list = Json::array();
      for (const auto& r : registrations) {
        list.push_back({{"code", r.info.code},
                        {"session", r.info.session},
                        {"token", r.info.token},
                        {"machine_token", r.info.machine_token},
                        {"closed", r.info.closed}});
      }
      return json_reply({{"registrations", std::move(list)}});
    }
    if (action == "test_machine_token") {
      const std::string* token = string_member(request, "machine_token");
      if (token == nullptr) return error_reply(400, "machine_token manquant");
      machine_token = *token;
      return json_reply({{"ok", true}});
    }
    // script_from takes no lock of its own and relies on the mutex taken above.
    if (action == "test_script") return script_from(request);

    // "code" is preferred over "session" when both are present.
    const std::string* code = string_member(request, "code");
    if (code == nullptr) code = string_member(request, "session");
    Registration* r = code ? find(*code) : nullptr;
    if (r == nullptr) return error_reply(404, "enregistrement inconnu");
    if (action == "test_sent") return json_reply({{"bodies", r->sent}});
    if (action == "test_queue") {
      const std::string* body = string_member(request, "body");
      if (body == nullptr) return error_reply(400, "body manquant");
      std::optional<int64_t> id;
      if (auto it = request.find("id"); it != request.end() && it->is_number_integer()) {
        id = it->get<int64_t>();
      }
      return json_reply({{"id", queue(*r, *body, id)}});
    }
    return error_reply(400, "action inconnue");
  }

  // Unknown "hold" values and non-integer numbers are ignored, leaving the ScriptedReply defaults.
  Reply script_from(const Json& request) {
    const std::string* action = string_member(request, "for");
    if (action == nullptr) return error_reply(400, "for manquant");
    ScriptedReply reply;
    if (auto it = request.find("status"); it != request.end() && it->is_number_integer()) {
      reply.status = it->get<int>();
    }
    if (const std::string* body = string_member(request, "body")) reply.body = *body;
    if (auto it = request.find("delay_ms"); it != request.end() && it->is_number_integer()) {
      reply.delay = std::chrono::milliseconds(it->get<int64_t>());
    }
    if (const std::string* hold = string_member(request, "hold")) {
      if (*hold == "reply") reply.hold = ScriptedReply::Hold::kReply;
      if (*hold == "body") reply.hold = ScriptedReply::Hold::kBody;
    }
    // Scripts for one action form a queue; handle takes them from the front, one per request.
    scripts[*action].push_back(std::move(reply));
    return json_reply({{"ok", true}});
  }

  void handle(const httplib::Request& http_request, httplib::Response& response) {
    // Parsing without exceptions gives a discarded value for non-JSON bodies instead of throwing.
    const Json request = Json::parse(http_request.body, nullptr, false);
    const std::string* named = string_member(request, "action");
    const std::string action = named ? *named : "";

    if (action.starts_with("test_")) {
      send(response, test_reply(action, request));
      return;
    }

    std::optional<ScriptedReply> scripted;
    {
      std::lock_guard lock(mutex);
      // Recorded before validation, so malformed requests also count towards wait_for_requests.
      requests.push_back({action, request.is_discarded() ? Json() : request, http_request.body,
                          http_request.get_header_value("Content-Type")});
      auto it = scripts.find(action);
      if (it != scripts.end() && !it->second.empty()) {
        scripted = std::move(it->second.front());
        it->second.pop_front();
      }
      // Wakes wait_for_requests on every recorded request.
      changed.notify_all();
    }
    // With a script, even an invalid body is answered as scripted rather than with 400.
    if (request.is_discarded() || !request.is_object()) {
      if (!scripted) {
        send(response, error_reply(400, "requête invalide"));
        return;
      }
    }

    // The delay runs without the mutex held, so other requests keep being served. It ends early
    // when the service stops.
    if (scripted && scripted->delay.count() > 0) pause(scripted->delay);
    if (scripted && scripted->hold == ScriptedReply::Hold::kReply) {
      // Blocks this handler until the destructor sets stopping.
      wait_until_stopping();
      send(response, error_reply(503, "service arrêté"));
      return;
    }
    Reply reply;
    // A scripted status or body replaces agent_reply entirely, so a scripted "register" creates no
    // registration.
    if (scripted && (scripted->status || scripted->body)) {
      reply = {scripted->status.value_or(200), scripted->body.value_or("")};
    } else {
      reply = agent_reply(action, request);
    }
    if (scripted && scripted->hold == ScriptedReply::Hold::kBody) {
      response.status = reply.status;
      // Headers are sent first, and the provider blocks until stopping before writing. The body is
      // captured by value because `reply` is gone by the time the provider runs.
      response.set_chunked_content_provider(
          "application/json", [this, body = reply.body](size_t, httplib::DataSink& sink) {
            wait_until_stopping();
            sink.write(body.data(), body.size());
            sink.done();
            return true;
          });
      return;
    }
    send(response, reply);
  }

  static void send(httplib::Response& response, const Reply& reply) {
    response.status = reply.status;
    response.set_content(reply.body, "application/json");
  }
};

RendezvousService::RendezvousService() : state_(std::make_unique<State>()) {}

Result<std::unique_ptr<RendezvousService>> RendezvousService::start() {
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<RendezvousService> service(new RendezvousService());
  State& state = *service->state_;
  // Short, so that a client that keeps its connection open does not hold up the stop.
  state.server.set_keep_alive_timeout(1);
  state.server.Post(R"(.*)",
                    [&state](const httplib::Request& request, httplib::Response& response) {
                      state.handle(request, response);
                    });
  // A non-positive port means binding failed.
  const int port = state.server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return fail("le service de test ne peut pas écouter sur 127.0.0.1");
  state.url = fmt::format("http://127.0.0.1:{}/api.php", port);
  state.listener = std::thread([&state] {
    state.server.listen_after_bind();
    // Lets the startup loop tell a listener that exited early from one that has not begun yet.
    state.listen_ended = true;
  });
  // httplib's stop() does nothing until the listening loop has begun, so a service stopped
  // right after it started would never stop: hand it out only once it runs.
  while (!state.server.is_running() && !state.listen_ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (state.listen_ended) return fail("le service de test s'est arrêté aussitôt");
  return service;
}

RendezvousService::~RendezvousService() {
  {
    std::lock_guard lock(state_->mutex);
    // Set under the mutex so that a waiter cannot miss it between checking its predicate and
    // sleeping.
    state_->stopping = true;
  }
  // Releases delayed and held handlers before stopping the server and joining the listener, so
  // their requests can finish.
  state_->changed.notify_all();
  state_->server.stop();
  if (state_->listener.joinable()) state_->listener.join();
}

const std::string& RendezvousService::url() const {
  return state_->url;
}

void RendezvousService::script(const std::string& action, ScriptedReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->scripts[action].push_back(std::move(reply));
}

void RendezvousService::hand_out_machine_token(std::string token) {
  std::lock_guard lock(state_->mutex);
  state_->machine_token = std::move(token);
}

Result<int64_t> RendezvousService::queue_message(std::string_view code_or_session, std::string body,
                                                 std::optional<int64_t> id) {
  std::lock_guard lock(state_->mutex);
  Registration* r = state_->find(code_or_session);
  if (r == nullptr) return fail(fmt::format("enregistrement inconnu : {}", code_or_session));
  return state_->queue(*r, std::move(body), id);
}

std::vector<std::string> RendezvousService::sent(std::string_view code_or_session) const {
  std::lock_guard lock(state_->mutex);
  const Registration* r = state_->find(code_or_session);
  return r ? r->sent : std::vector<std::string>{};
}

std::vector<RecordedRequest> RendezvousService::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<TestRegistration> RendezvousService::registrations() const {
  std::lock_guard lock(state_->mutex);
  std::vector<TestRegistration> out;
  for (const auto& r : state_->registrations) out.push_back(r.info);
  return out;
}

bool RendezvousService::wait_for_requests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // Woken by handle on each recorded request; returns at once when enough are already recorded.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->requests.size() >= n; });
}

}  // namespace qa::test
