// Soak of the agent loop against the test rendezvous service (see soak.sh): a technician thread
// keeps handing each registration something to do (an offer that is accepted, refused or ends in a
// failed session, three forged messages that close it, a failing registration now and then), and a
// window thread answers the consent requests. Pauses are cut to 1/100. Every few seconds the
// process's resident memory, open descriptors and threads are printed; they must stay flat.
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

namespace qa {
namespace {

using namespace std::chrono_literals;

constexpr const char* SECRET = "H7QX";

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

class QuietWindow final : public GuiContext {
 public:
  void request_redraw() override {}
  void unminimize() override {}
  void focus() override {}
  void request_attention() override { attention.first.try_send(0); }
  std::pair<Sender<int>, Receiver<int>> attention = make_queue<int>();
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
  Technician(std::string url, std::atomic<bool>& answer_yes)
      : url_(std::move(url)), answer_yes_(answer_yes), client_(*HttpClient::create()) {}

  void serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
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
    const SessionKey key = derive_session_key(SECRET, session);
    switch (turn_++ % 5) {
      case 0:  // accepted; the session ends well or with an error (the session fake alternates)
      case 1:
        answer_yes_ = true;
        queue(session, seal_envelope(key, "offer", "v=0 soak"));
        break;
      case 2:  // refused
        answer_yes_ = false;
        queue(session, seal_envelope(key, "offer", "v=0 soak"));
        break;
      case 3:  // forged: the registration is closed after three
        for (int i = 0; i < 3; ++i)
          queue(session, "{\"kind\":\"offer\",\"sdp\":\"x\",\"mac\":\"0\"}");
        break;
      case 4:  // the next registration fails once, then this one is accepted
        post({{"action", "test_script"}, {"for", "register"}, {"status", 503}, {"body", "plein"}});
        answer_yes_ = true;
        queue(session, seal_envelope(key, "offer", "v=0 soak"));
        break;
    }
  }
  void queue(const std::string& session, const std::string& body) {
    post({{"action", "test_queue"}, {"session", session}, {"body", body}});
  }

  std::string url_;
  std::atomic<bool>& answer_yes_;
  std::shared_ptr<HttpClient> client_;
  std::string served_;
  long turn_ = 0;
};

int soak(const std::string& url, int seconds) {
  char pattern[] = "/tmp/qa-soak-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;
  ::setenv("LOCALAPPDATA", folder.c_str(), 1);
  ::setenv("QUORVELLAN_SERVER", url.c_str(), 1);
  if (!Identity{std::string(32, 'a'), SECRET, ""}.save()) return 1;

  auto shared = std::make_shared<UiShared>();
  auto window = std::make_shared<QuietWindow>();
  shared->set_gui_context(window);
  FastClock clock;
  CountingConsole console;
  std::atomic<bool> answer_yes{true};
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
    while (window->attention.second.receive()) shared->answer_consent(answer_yes.load());
  });
  Technician technician(url, answer_yes);
  std::jthread tech([&](std::stop_token s) { technician.serve(s); });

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

  tech.request_stop();
  tech.join();
  stop.request_stop();
  answer_yes = false;
  shared->answer_consent(false);  // a request still pending ends as a refusal
  agent.join();
  window->attention.first.reset();
  user.join();
  std::filesystem::remove_all(folder);
  return 0;
}

}  // namespace
}  // namespace qa

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: agent_loop_soak <service url> [seconds]\n", stderr);
    return 2;
  }
  return qa::soak(argv[1], argc > 2 ? std::atoi(argv[2]) : 180);
}
