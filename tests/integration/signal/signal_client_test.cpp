#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <utility>

#include "core/console.h"
#include "rendezvous/rendezvous_service.h"
#include "signal/auth.h"
#include "signal/http.h"
#include "signal/signal.h"
#include "support/known_identity/known_identity.h"
#include "support/scoped_env/scoped_env.h"
#include "support/temp_folder/temp_folder.h"

namespace qa {
namespace {

namespace fs = std::filesystem;
using test::RendezvousService;
using test::ScriptedReply;
using namespace std::chrono_literals;

const std::string kSdp = "v=0\r\no=- 42 2 IN IP4 127.0.0.1\r\ns=-\r\n";

// A port on 127.0.0.1 that nothing listens on: bound without listening, so connections are
// refused, and held for the test so that no other socket (not even the client's own, which
// could otherwise connect to itself) can take it.
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  ~RefusingPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

class SignalClient : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = RendezvousService::start();
    ASSERT_TRUE(started) << started.error().message();
    service_ = std::move(*started);
    env_.set("LOCALAPPDATA", folder_.string());
  }

  Signal register_ok() {
    auto signal = Signal::register_machine(service_->url(), identity_);
    EXPECT_TRUE(signal) << (signal ? "" : signal.error().long_form());
    return std::move(signal.value());
  }
  // One exchange of the given action on the signal, reduced to its outcome.
  Status exchange(const std::string& action, Signal& signal) {
    if (action == "register") {
      auto registered = Signal::register_machine(service_->url(), identity_);
      if (!registered) return std::unexpected(registered.error());
      return {};
    }
    if (action == "poll") {
      auto polled = signal.poll("offer");
      if (!polled) return std::unexpected(polled.error());
      return {};
    }
    return signal.send("x");
  }
  std::string last_raw_body() const { return service_->requests().back().raw_body; }
  // The key that the technician's console derives from the code it was told.
  SessionKey console_key(const Signal& signal) const {
    return derive_session_key(identity_.secret, signal.session());
  }
  fs::path identity_file() const { return folder_ / ".quorvellan-assist.json"; }

  std::unique_ptr<RendezvousService> service_;
  test::TempFolder temp_;
  fs::path folder_ = temp_.path();
  test::ScopedEnv env_;
  Identity identity_ = test::known_identity();
};

TEST_F(SignalClient, RegisterPostsTheTokenAndSavesANewOne) {
  Signal signal = register_ok();
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].raw_body, R"({"action":"register","machine_token":""})");
  EXPECT_EQ(requests[0].content_type, "application/json");

  const auto registration = service_->registrations().at(0);
  EXPECT_EQ(signal.code_display(), registration.code + "-" + test::kKnownSecret);
  EXPECT_EQ(signal.session(), registration.session);
  EXPECT_EQ(signal.after(), 0);
  const SessionKey key = derive_session_key(test::kKnownSecret, registration.session);
  EXPECT_EQ(open_envelope(key, "answer", signal.seal_answer(kSdp)), kSdp);

  EXPECT_EQ(identity_.machine_token, registration.machine_token);
  EXPECT_EQ(test::read_file(identity_file()),
            R"({"machine_id":"0123456789abcdef0123456789abcdef","secret":"H7QX",)"
            R"("machine_token":")" +
                registration.machine_token + R"("})");

  // The stored token goes out with the next registration; handed back unchanged, nothing is
  // written.
  fs::remove(identity_file());
  Signal again = register_ok();
  EXPECT_EQ(last_raw_body(),
            R"({"action":"register","machine_token":")" + registration.machine_token + R"("})");
  EXPECT_FALSE(fs::exists(identity_file()));
  EXPECT_NE(again.session(), signal.session());
  EXPECT_FALSE(open_envelope(key, "answer", again.seal_answer(kSdp)));
}

TEST_F(SignalClient, EmptyTokenHandedBackWritesNothing) {
  service_->hand_out_machine_token("");
  register_ok();
  EXPECT_EQ(identity_.machine_token, "");
  EXPECT_FALSE(fs::exists(identity_file()));
}

TEST_F(SignalClient, FailedSaveFailsTheRegistrationButKeepsTheNewToken) {
  ::setenv("LOCALAPPDATA", (folder_ / "missing").c_str(), 1);
  service_->hand_out_machine_token("nouveau");
  auto signal = Signal::register_machine(service_->url(), identity_);
  ASSERT_FALSE(signal);
  EXPECT_EQ(signal.error().long_form(), "No such file or directory (os error 2)");
  EXPECT_EQ(identity_.machine_token, "nouveau");
  EXPECT_FALSE(fs::exists(folder_ / "missing"));

  // Next attempt sends the new token; the same token back means no write and success.
  ASSERT_TRUE(Signal::register_machine(service_->url(), identity_));
  EXPECT_EQ(last_raw_body(), R"({"action":"register","machine_token":"nouveau"})");
}

TEST_F(SignalClient, PollKeepsAuthenticOffersAndRaisesAfterForEveryMessage) {
  Signal signal = register_ok();
  const std::string session = signal.session();
  const std::string token = service_->registrations().at(0).token;
  const std::string valid = seal_envelope(console_key(signal), "offer", kSdp);
  const std::string second = seal_envelope(console_key(signal), "offer", kSdp + "a=second\r\n");

  auto first_poll = signal.poll("offer");
  ASSERT_TRUE(first_poll);
  EXPECT_TRUE(first_poll->offers.empty());
  EXPECT_EQ(first_poll->rejected, 0u);
  EXPECT_EQ(last_raw_body(), R"({"action":"poll","after":0,"session":")" + session +
                                 R"(","token":")" + token + R"("})");

  std::string capital = valid;
  capital.replace(capital.find("\"offer\""), 7, "\"Offer\"");
  std::string numeric_mac = valid;
  numeric_mac.replace(numeric_mac.find("\"mac\":\"") + 6, 66, "12345");
  ASSERT_TRUE(service_->queue_message(session, valid, 5));
  ASSERT_TRUE(service_->queue_message(session, capital, 3));
  ASSERT_TRUE(service_->queue_message(session, numeric_mac, 4));
  ASSERT_TRUE(service_->queue_message(session, "pas du JSON", 2));
  ASSERT_TRUE(service_->queue_message(session, second, 1));

  auto batch = signal.poll("offer");
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->offers, (std::vector<std::string>{kSdp, kSdp + "a=second\r\n"}));
  EXPECT_EQ(batch->rejected, 3u);
  EXPECT_EQ(signal.after(), 5);

  ASSERT_TRUE(service_->queue_message(session, capital, 7));
  auto next = signal.poll("offer");
  ASSERT_TRUE(next);
  EXPECT_EQ(last_raw_body(), R"({"action":"poll","after":5,"session":")" + session +
                                 R"(","token":")" + token + R"("})");
  EXPECT_TRUE(next->offers.empty());
  EXPECT_EQ(next->rejected, 1u);
  EXPECT_EQ(signal.after(), 7);

  // A registration's key does not open another registration's offers.
  Signal other = register_ok();
  ASSERT_TRUE(service_->queue_message(other.session(), valid));
  auto foreign = other.poll("offer");
  ASSERT_TRUE(foreign);
  EXPECT_TRUE(foreign->offers.empty());
  EXPECT_EQ(foreign->rejected, 1u);
}

TEST_F(SignalClient, ScriptedPollRepliesWithIdsGoingDown) {
  Signal signal = register_ok();
  const std::string offer = seal_envelope(console_key(signal), "offer", kSdp);
  const std::string body = to_compact_json(
      Json{{"messages", Json::array({{{"id", 5}, {"body", "x"}}, {{"id", 3}, {"body", offer}}})}});
  service_->script("poll", {.status = 200, .body = body});
  auto batch = signal.poll("offer");
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->offers, std::vector<std::string>{kSdp});
  EXPECT_EQ(batch->rejected, 1u);
  EXPECT_EQ(signal.after(), 5);

  // A failed poll leaves `after` as it was.
  service_->script("poll", {.status = 500, .body = "panne"});
  EXPECT_FALSE(signal.poll("offer"));
  EXPECT_EQ(signal.after(), 5);
}

TEST_F(SignalClient, ErrorStatusesCarryCodeReasonAndBody) {
  Signal signal = register_ok();
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {404, "", "serveur: 404 Not Found "},
      {500, "{\"error\":\"panne\"}\n",
       "serveur: 500 Internal Server Error {\"error\":\"panne\"}\n"},
      {599, "x", "serveur: 599 <unknown status code> x"},
      {302, "", "serveur: 302 Found "},
      {403, "caf\xE9 \xFF", "serveur: 403 Forbidden caf\uFFFD \uFFFD"},
  };
  for (const auto& c : cases) {
    for (const std::string action : {"register", "poll", "send"}) {
      service_->script(action, {.status = c.status, .body = c.body});
      const Status result = exchange(action, signal);
      ASSERT_FALSE(result) << action << " " << c.status;
      EXPECT_EQ(result.error().long_form(), c.expected) << action;
    }
  }
}

TEST_F(SignalClient, UndecodableSuccessfulRepliesAreInvalid) {
  Signal signal = register_ok();
  const std::string bodies[] = {"", "  ", "<html><body>Bienvenue</body></html>"};
  for (const auto& body : bodies) {
    for (const std::string action : {"register", "poll", "send"}) {
      service_->script(action, {.status = 200, .body = body});
      const Status result = exchange(action, signal);
      ASSERT_FALSE(result) << action << " [" << body << "]";
      EXPECT_TRUE(result.error().message().starts_with("réponse invalide: "))
          << result.error().message();
      EXPECT_TRUE(result.error().causes().empty());
    }
  }
  // Well-formed JSON of the wrong shape.
  service_->script("register",
                   {.status = 200, .body = R"({"session":"s","code":"c","token":"t"})"});
  EXPECT_FALSE(Signal::register_machine(service_->url(), identity_));
  service_->script("poll", {.status = 200, .body = R"({"messages":null})"});
  EXPECT_FALSE(signal.poll("offer"));
  // "send" takes any JSON value.
  for (const std::string body : {"[]", "null", " 0 ", "\"ok\""}) {
    service_->script("send", {.status = 201, .body = body});
    EXPECT_TRUE(signal.send("x")) << body;
  }
}

TEST_F(SignalClient, SendCarriesTheTextAsOneEscapedString) {
  Signal signal = register_ok();
  const std::string envelope = signal.seal_answer(kSdp);
  ASSERT_TRUE(signal.send(envelope));
  ASSERT_TRUE(signal.send("a \"b\"\nc\\d"));
  EXPECT_EQ(service_->sent(signal.session()),
            (std::vector<std::string>{envelope, "a \"b\"\nc\\d"}));
  const auto registration = service_->registrations().at(0);
  EXPECT_EQ(last_raw_body(), R"({"action":"send","body":"a \"b\"\nc\\d","session":")" +
                                 registration.session + R"(","token":")" + registration.token +
                                 R"("})");
}

// A recorded browser offer: a real-sized SDP in both directions (the request then exceeds the
// size at which the HTTP client asks for "100 Continue").
TEST_F(SignalClient, RealSizedOfferAndAnswerTravelIntact) {
  const std::string sdp = test::read_file(QA_TEST_DATA "/browser-offer-full.sdp");
  ASSERT_GT(sdp.size(), 4000u);
  Signal signal = register_ok();
  ASSERT_TRUE(
      service_->queue_message(signal.session(), seal_envelope(console_key(signal), "offer", sdp)));
  auto batch = signal.poll("offer");
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->offers, std::vector<std::string>{sdp});

  const std::string answer = signal.seal_answer(sdp);
  ASSERT_TRUE(signal.send(answer));
  EXPECT_EQ(service_->sent(signal.session()), std::vector<std::string>{answer});
}

TEST_F(SignalClient, CloseIgnoresEveryOutcomeAndWaitsOnlyForHeaders) {
  Signal signal = register_ok();
  signal.close();
  const auto registration = service_->registrations().at(0);
  EXPECT_TRUE(registration.closed);
  EXPECT_EQ(last_raw_body(), R"({"action":"close","session":")" + registration.session +
                                 R"(","token":")" + registration.token + R"("})");

  service_->script("close", {.status = 500, .body = "panne"});
  signal.close();
  service_->script("close", {.status = 200, .body = "pas du JSON"});
  signal.close();

  // The body never comes while the service runs: close must return on the headers alone.
  service_->script("close", {.status = 200, .body = "{}", .hold = ScriptedReply::Hold::kBody});
  auto closing = std::async(std::launch::async, [&] { signal.close(); });
  EXPECT_EQ(closing.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(service_->requests().size(), 5u);
  service_.reset();  // releases the body, so a close that waits for it still ends
}

TEST_F(SignalClient, UnreachableServiceFailsWithTheClientErrorAndItsCause) {
  const RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/api.php";
  auto signal = Signal::register_machine(url, identity_);
  ASSERT_FALSE(signal);
  EXPECT_EQ(signal.error().message(), "Couldn't connect to server");
  ASSERT_EQ(signal.error().causes().size(), 1u);
  EXPECT_NE(signal.error().causes()[0].find("127.0.0.1"), std::string::npos)
      << signal.error().long_form();

  auto empty = Signal::register_machine("", identity_);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "URL using bad/illegal format or missing URL");
}

// Makes `fd` listen on 127.0.0.1, at a port that the system chooses: that port, or 0 when it
// cannot.
int listen_on_loopback(int fd) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

// A service that answers status 500 and then a body without end (up to kEndlessBodyCap, so that
// a client that reads it all still finishes). It records how many body bytes it got to write
// before the client went away.
class EndlessBodyService {
 public:
  static constexpr size_t kEndlessBodyCap = 64 * 1024 * 1024;

  EndlessBodyService() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    port_ = listen_on_loopback(fd_);
    if (port_ == 0) return;
    written_ = std::async(std::launch::async, [this] { return serve_one(); });
  }
  EndlessBodyService(const EndlessBodyService&) = delete;
  EndlessBodyService& operator=(const EndlessBodyService&) = delete;
  ~EndlessBodyService() {
    ::shutdown(fd_, SHUT_RDWR);  // ends an accept that is still waiting
    if (written_.valid()) written_.wait();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api.php"; }
  int port() const { return port_; }
  size_t body_bytes_written() { return written_.get(); }

 private:
  size_t serve_one() {
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return 0;
    char request[65536];
    (void)::recv(client, request, sizeof request, 0);
    const std::string head =
        "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\n"
        "Connection: close\r\n\r\n";
    size_t body = 0;
    if (::send(client, head.data(), head.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(head.size())) {
      const std::string chunk(65536, 'x');
      while (body < kEndlessBodyCap) {
        const ssize_t n = ::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        body += static_cast<size_t>(n);
      }
    }
    ::close(client);
    return body;
  }

  int fd_;
  int port_ = 0;
  std::future<size_t> written_;
};

// The exchange fails past kMaxReplyBody and drops the connection there, so the service is cut
// off long before the end of its body; a body of exactly the bound is still read whole.
TEST_F(SignalClient, ReplyBodiesAreReadUpToTheBoundAndNoFurther) {
  EndlessBodyService endless;
  ASSERT_NE(endless.port(), 0);
  auto signal = Signal::register_machine(endless.url(), identity_);
  ASSERT_FALSE(signal);
  EXPECT_EQ(signal.error().long_form(), "réponse trop longue: plus de 4194304 octets");
  EXPECT_LT(endless.body_bytes_written(), EndlessBodyService::kEndlessBodyCap);

  Signal registered = register_ok();
  const std::string at_bound(kMaxReplyBody, 'y');
  for (const std::string action : {"register", "poll", "send"}) {
    service_->script(action, {.status = 500, .body = at_bound});
    const Status result = exchange(action, registered);
    ASSERT_FALSE(result) << action;
    // Read whole, and quoted in the error up to kMaxEchoed bytes.
    EXPECT_EQ(result.error().message(),
              "serveur: 500 Internal Server Error " + std::string(kMaxEchoed, 'y') + "…")
        << action;
    service_->script(action, {.status = 500, .body = at_bound + "y"});
    const Status over = exchange(action, registered);
    ASSERT_FALSE(over) << action;
    EXPECT_EQ(over.error().message(), "réponse trop longue: plus de 4194304 octets") << action;
  }
}

// A service that accepts one connection, reads the request and then sends nothing more than
// `head` (maybe nothing), holding the connection open until it is released.
class SilentService {
 public:
  explicit SilentService(std::string head)
      : head_(std::move(head)), fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    port_ = listen_on_loopback(fd_);
    if (port_ == 0) return;
    server_ = std::thread([this] {
      client_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client_ < 0) return;
      char request[65536];
      (void)::recv(client_, request, sizeof request, 0);
      (void)::send(client_, head_.data(), head_.size(), MSG_NOSIGNAL);
    });
  }
  SilentService(const SilentService&) = delete;
  SilentService& operator=(const SilentService&) = delete;
  ~SilentService() { release(); }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api.php"; }
  int port() const { return port_; }
  // Ends the connection (and an accept still waiting): a client that waits is freed.
  void release() {
    ::shutdown(fd_, SHUT_RDWR);
    if (server_.joinable()) server_.join();
    if (client_ >= 0) ::close(std::exchange(client_, -1));
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  std::string head_;
  int fd_;
  int client_ = -1;
  int port_ = 0;
  std::thread server_;
};

// A service that accepts and then falls silent, before its status line or after its headers,
// fails the exchange once it has gone without progress for the stall limit, instead of holding
// the agent for as long as the connection stays open. Only the close, which reads no body, is
// done once the headers are there.
TEST(HttpClientLimits, ASilentServiceFailsTheExchangeAfterTheStallLimit) {
  struct Case {
    const char* what;
    std::string head;
    bool close_succeeds;
  };
  const Case cases[] = {
      {"silent after accepting", "", false},
      {"silent after its headers",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{", true},
  };
  for (const Case& c : cases) {
    for (const bool close : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (close ? ", close" : ", request"));
      SilentService service(c.head);
      ASSERT_NE(service.port(), 0);
      auto client = HttpClient::create({.connect = 1s, .stall = 1s});
      ASSERT_TRUE(client);
      auto exchange = std::async(std::launch::async, [&]() -> Status {
        if (close) return (*client)->post_json_until_headers(service.url(), "{}");
        auto reply = (*client)->post_json(service.url(), "{}");
        if (!reply) return std::unexpected(reply.error());
        return {};
      });
      if (exchange.wait_for(30s) != std::future_status::ready) {
        service.release();
        exchange.wait();
        FAIL() << "the exchange waited for as long as the connection stayed open";
      }
      const Status result = exchange.get();
      if (close && c.close_succeeds) {
        EXPECT_TRUE(result) << result.error().long_form();
      } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "Timeout was reached") << result.error().long_form();
      }
    }
  }
}

}  // namespace
}  // namespace qa
