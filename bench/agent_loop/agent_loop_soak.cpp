// Soak of the agent loop against the test rendezvous service (see soak.sh), in two processes so
// that only the agent's own memory is measured:
//   agent_loop_soak agent <url> <seconds>: the loop with pauses cut to 1/100, a window thread that
//     accepts two consent requests out of three, a session that fails every other time; every ten
//     seconds it prints its resident memory, open descriptors and threads, which must stay flat.
//   agent_loop_soak technician <url>: hands each new registration something to do (an accepted
//     offer, three forged messages that close it, a failing registration now and then) until
//     killed.
#include <dirent.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/json_writer.h"
#include "core/queue.h"
#include "main/agent_loop.h"
#include "signal/auth.h"
#include "signal/http.h"
#include "support/known_identity/known_identity.h"
#include "support/stub_window/stub_window.h"

namespace qa {
namespace {

using namespace std::chrono_literals;

class FastClock final : public Clock {
 public:
  void pause(std::chrono::milliseconds length, std::stop_token stop) override {
    ++pauses;
    real_.pause(length / 100, stop);
  }
  std::atomic<long> pauses{0};

 private:
  MonotonicClock real_;
};

class CountingConsole final : public Console {
 public:
  void out(std::string_view line) override {
    ++out_lines;
    if (line == "Session terminée.") ++sessions;
    if (line == "Connexion refusée.") ++refusals;
  }
  void err(std::string_view line) override {
    ++err_lines;
    if (line.starts_with("Serveur injoignable")) ++failed_registrations;
  }
  std::atomic<long> out_lines{0}, err_lines{0}, sessions{0}, refusals{0}, failed_registrations{0};
};

struct Sample {
  long rss_kb = 0;
  long fds = 0;
  long threads = 0;
};

Sample sample_self() {
  Sample s;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) s.rss_kb = std::stol(line.substr(6));
    if (line.starts_with("Threads:")) s.threads = std::stol(line.substr(8));
  }
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++s.fds;
  }
  return s;
}

// The technician's side, through the test service's test_* actions.
class Technician {
 public:
  explicit Technician(std::string url) : url_(std::move(url)), client_(*HttpClient::create()) {}

  [[noreturn]] void serve() {
    for (;;) {
      std::this_thread::sleep_for(20ms);
      auto reply = client_->post_json(url_, R"({"action":"test_registrations"})");
      if (!reply || reply->status != 200) continue;
      const Json list = Json::parse(reply->body)["registrations"];
      if (list.empty()) continue;
      const Json& last = list.back();
      const std::string session = last["session"];
      if (session == served_ || last["closed"].get<bool>()) continue;
      served_ = session;
      give_work(session);
    }
  }

 private:
  void post(const Json& request) { (void)client_->post_json(url_, to_compact_json(request)); }

  void give_work(const std::string& session) {
    const SessionKey key = derive_session_key(test::kKnownSecret, session);
    switch (turn_++ % 4) {
      case 0:  // an offer: the window accepts or refuses it
      case 1:
        queue(session, seal_envelope(key, "offer", "v=0 soak"));
        break;
      case 2:  // forged: the registration is closed after three
        for (int i = 0; i < 3; ++i) queue(session, R"({"kind":"offer","sdp":"x","mac":"0"})");
        break;
      case 3:  // the next registration fails once; this one gets an offer
        post({{"action", "test_script"}, {"for", "register"}, {"status", 503}, {"body", "plein"}});
        queue(session, seal_envelope(key, "offer", "v=0 soak"));
        break;
    }
  }
  void queue(const std::string& session, const std::string& body) {
    post({{"action", "test_queue"}, {"session", session}, {"body", body}});
  }

  std::string url_;
  std::shared_ptr<HttpClient> client_;
  std::string served_;
  long turn_ = 0;
};

int soak_agent(const std::string& url, int seconds) {
  char pattern[] = "/tmp/qa-soak-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;
  ::setenv("LOCALAPPDATA", folder.c_str(), 1);
  ::setenv("QUORVELLAN_SERVER", url.c_str(), 1);
  if (!test::known_identity().save()) return 1;

  auto shared = std::make_shared<UiShared>();
  auto window = std::make_shared<test::StubWindow>();
  shared->set_gui_context(window);
  FastClock clock;
  CountingConsole console;
  std::atomic<long> session_calls{0};
  const RunSession session = [&](std::string, Signal&, const Identity&, UiShared& ui) -> Status {
    SessionWatch watch = ui.begin_session();
    ui.set_status(UiStatus::in_session());
    std::this_thread::sleep_for(10ms);
    ui.set_status(UiStatus::waiting());
    if (++session_calls % 2 == 0) return fail("capture arrêtée");
    return {};
  };

  std::stop_source stop;
  std::jthread agent([&] { agent_loop(*shared, session, clock, console, stop.get_token()); });
  std::jthread user([&](std::stop_token) {
    for (long asked = 1; window->attention.second.receive(); ++asked) {
      shared->answer_consent(asked % 3 != 0);
    }
  });

  fmt::print("{:>6} {:>8} {:>8} {:>8} {:>8} {:>9} {:>5} {:>7}\n", "t (s)", "sessions", "refused",
             "failed", "pauses", "RSS (kB)", "fds", "threads");
  const auto start = std::chrono::steady_clock::now();
  Sample first{}, last{};
  long min_rss = 0, max_rss = 0;
  for (int t = 0; t <= seconds; t += 10) {
    std::this_thread::sleep_until(start + std::chrono::seconds(t));
    last = sample_self();
    if (t == 10) first = last;
    if (t >= 10) {
      min_rss = min_rss == 0 ? last.rss_kb : std::min(min_rss, last.rss_kb);
      max_rss = std::max(max_rss, last.rss_kb);
    }
    fmt::print("{:>6} {:>8} {:>8} {:>8} {:>8} {:>9} {:>5} {:>7}\n", t, console.sessions.load(),
               console.refusals.load(), console.failed_registrations.load(), clock.pauses.load(),
               last.rss_kb, last.fds, last.threads);
    std::fflush(stdout);
  }
  fmt::print("after warm-up (t=10 s): RSS {} kB → {} kB (min {}, max {}), fds {} → {}\n",
             first.rss_kb, last.rss_kb, min_rss, max_rss, first.fds, last.fds);

  stop.request_stop();
  agent.join();
  window->attention.first.reset();
  user.join();
  std::filesystem::remove_all(folder);
  return 0;
}

}  // namespace
}  // namespace qa

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "agent") return qa::soak_agent(argv[2], argc > 3 ? std::atoi(argv[3]) : 180);
  if (mode == "technician") qa::Technician(argv[2]).serve();
  std::fputs("usage: agent_loop_soak agent <url> [seconds] | technician <url>\n", stderr);
  return 2;
}
