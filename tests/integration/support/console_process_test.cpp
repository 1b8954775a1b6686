// The test-console executable against the test rendezvous service, with this test playing the
// agent: registration, authenticated offer and answer, video, data channels, and the report of a
// console killed without a goodbye.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/json_writer.h"
#include "integration/webrtc/link_support.h"
#include "rendezvous/rendezvous_service.h"
#include "signal/auth.h"
#include "signal/identity.h"
#include "signal/signal.h"
#include "support/scoped_env/scoped_env.h"
#include "support/temp_folder/temp_folder.h"

// Declared here so that posix_spawn can hand the child this process's environment as it stands at
// spawn time, including what SetUp sets through env_.
extern char** environ;

namespace qa::link {
namespace {

// test-console as a child process, spoken to over its standard input and output.
class ConsoleProcess {
 public:
  // Both pipes are close-on-exec, so the child keeps only the ends that dup2 places on its
  // standard input and output. Those duplicates do not carry the flag. Standard error is left as
  // the test's own.
  explicit ConsoleProcess(const std::vector<std::string>& args) {
    int to_child[2];
    int from_child[2];
    // If either pipe cannot be made, pid_ stays -1 and started() reports false.
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::vector<char*> argv;
    // The pointers borrow from args, which outlives the posix_spawn call. argv[0] must be a full
    // path, because posix_spawn does not search PATH.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends. Without closing from_child[1], read would never see end
    // of file after the console exits, and every wait would run to its deadline.
    close(to_child[0]);
    close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
  }
  // Kills and reaps any child still running, so no zombie is left. After kill_now or exit_status,
  // pid_ is -1 and this step is skipped.
  ~ConsoleProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
  }

  bool started() const { return pid_ > 0; }

  // Each command is one compact JSON object ended by a newline. The check fails the test on a
  // short or failed write.
  void command(const Json& command) {
    std::string line = to_compact_json(command) + "\n";
    EXPECT_EQ(write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

  // The next event line whose "event" is name, skipping others; nullopt when the time runs out
  // or the output ends.
  std::optional<Json> wait_event(const std::string& name, std::chrono::milliseconds limit) {
    // One deadline covers the whole call, so events skipped on the way use up the same budget.
    auto deadline = Clock::now() + limit;
    while (auto event = next_event(deadline)) {
      // Every event read is recorded, matching or not, so seen() shows the full history.
      events_.push_back(*event);
      if (event->value("event", "") == name) return event;
    }
    return std::nullopt;
  }

  // Kills the process at once: no goodbye of any kind reaches the peer.
  void kill_now() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // The exit status, waiting for it.
  int exit_status() {
    // waitpid has no timeout here: the call blocks until the console exits on its own.
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // A console ended by a signal gives -1 rather than an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::vector<Json>& seen() const { return events_; }

 private:
  // A complete line already buffered is returned before any new read. A partial line stays in
  // buffer_ across calls. For example, reading {"a":1}\n{"b" returns the first object and keeps
  // {"b".
  std::optional<Json> next_event(Clock::time_point deadline) {
    for (;;) {
      size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        // Parsing with exceptions off keeps a malformed line from throwing inside parse.
        Json event = Json::parse(buffer_.substr(0, newline), nullptr, false);
        buffer_.erase(0, newline + 1);
        return event;
      }
      // duration_cast truncates, so less than 1 ms remaining counts as 0 and ends the wait.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd entry{output_, POLLIN, 0};
      // On a poll timeout or interruption, the loop goes round and recomputes the remaining time.
      if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t got = read(output_, chunk, sizeof chunk);
      // Zero means the console closed its output. A negative value is a read error. Both end the
      // wait.
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
  std::vector<Json> events_;
};

class ConsoleProcessTest : public ::testing::Test {
 protected:
  // The order matters. The environment is set before the identity is loaded, and the service runs
  // before registration, because the console needs its URL and the displayed code.
  void SetUp() override {
    env_.set("LOCALAPPDATA", home_.path());
    env_.set("QUORVELLAN_STUN", "");
    auto service = test::RendezvousService::start();
    ASSERT_TRUE(service.has_value());
    service_ = std::move(*service);
    identity_ = Identity::load_or_create();
    auto signal = Signal::register_machine(service_->url(), identity_);
    ASSERT_TRUE(signal.has_value()) << signal.error().long_form();
    signal_.emplace(std::move(*signal));
    console_ = std::make_unique<ConsoleProcess>(
        std::vector<std::string>{std::string(QA_BINARY_DIR) + "/tests/support/console/test-console",
                                 "--server", service_->url(), "--code", signal_->code_display(),
                                 "--answer-wait", "20", "--each-picture"});
    ASSERT_TRUE(console_->started());
  }

  // Polls as the agent does until the console's authenticated offer is there.
  std::optional<std::string> receive_offer() {
    // A failed poll gives up at once. Otherwise the loop retries every 100 ms for up to 20 s and
    // takes the newest offer.
    auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
      auto polled = signal_->poll("offer");
      if (!polled) return std::nullopt;
      if (!polled->offers.empty()) return polled->offers.back();
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }

  // Answers the offer as the session does; returns the answer's SDP.
  std::string answer(const std::string& offer) {
    // events_ is shared with the peer connection, so callbacks can still reach it after this
    // method returns.
    events_ = std::make_shared<AgentEvents>();
    webrtc::PeerConfig config;
    config.allow_loopback = true;
    auto agent = webrtc::PeerConnection::create(config, events_);
    EXPECT_TRUE(agent.has_value());
    agent_ = std::move(*agent);
    // The track is added before the offer is applied, so the answer includes it.
    auto track = agent_->add_video_track({0xfeed0001, "quorvellan-stream", "quorvellan-screen"});
    EXPECT_TRUE(track.has_value());
    track_ = std::move(*track);
    EXPECT_TRUE(agent_->apply_offer(offer).has_value());
    EXPECT_TRUE(agent_->create_answer().has_value());
    // The method waits for gathering to finish, so the returned description already carries the
    // candidates. It returns an empty string if there is none.
    EXPECT_TRUE(events_->gathering_done.receive_for(10s).has_value());
    return agent_->local_description().value_or("");
  }

  test::TempFolder home_;
  test::ScopedEnv env_;
  std::unique_ptr<test::RendezvousService> service_;
  Identity identity_;
  std::optional<Signal> signal_;
  std::unique_ptr<ConsoleProcess> console_;
  std::shared_ptr<AgentEvents> events_;
  std::unique_ptr<webrtc::PeerConnection> agent_;
  std::shared_ptr<webrtc::VideoTrack> track_;
};

TEST_F(ConsoleProcessTest, SessionThroughTheRendezvousServiceAndAKilledConsole) {
  ASSERT_TRUE(console_->wait_event("offer_sent", 20s));
  auto offer = receive_offer();
  ASSERT_TRUE(offer.has_value());
  std::string sdp = answer(*offer);
  ASSERT_TRUE(signal_->send(signal_->seal_answer(sdp)).has_value());
  ASSERT_TRUE(console_->wait_event("answer_applied", 20s));

  FrameFeeder feeder(track_, 81, 90, 240);
  auto picture = console_->wait_event("picture", 10s);
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ((*picture)["width"], kWidth);
  EXPECT_EQ((*picture)["payload_type"], 108);
  EXPECT_NEAR((*picture)["center"][0].get<int>(), 255, 12);
  EXPECT_NEAR((*picture)["center"][2].get<int>(), 0, 12);

  std::optional<std::shared_ptr<DataChannel>> control;
  // Channels other than "control" are skipped. A 10 s timeout leaves control empty, and the
  // assertion then fails.
  while ((control = events_->channels.receive_for(10s)) && (*control)->label() != "control") {
  }
  ASSERT_TRUE(control.has_value());
  console_->command({{"cmd", "send"}, {"channel", "control"}, {"text", R"({"t":"key"})"}});
  auto message = next_message(**control, 10s);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->data, R"({"t":"key"})");
  ASSERT_TRUE((*control)->send_text(R"({"t":"hello"})").has_value());
  auto hello = console_->wait_event("message", 10s);
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ((*hello)["text"], R"({"t":"hello"})");

  // Let the RTCP reports settle, then kill the console outright.
  std::this_thread::sleep_for(2s);
  // Stale states are drained so that only changes after the kill are counted.
  while (events_->states.try_receive()) {
  }
  auto killed = Clock::now();
  console_->kill_now();
  // Normally the RTCP silence limit and a little more; the limit only guards a hang.
  std::optional<ConnectionState> state;
  // The loop stops at the first lost state. If none arrives within 60 s of the last state, state
  // is nullopt and the assertion below fails.
  while ((state = events_->states.receive_for(60s))) {
    if (webrtc::is_lost(*state)) break;
  }
  double detected_ms = ms_since(killed);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(*state, ConnectionState::disconnected);
  std::printf("[ measure ] console killed -> agent reports \"disconnected\": %.0f ms\n",
              detected_ms);
}

TEST_F(ConsoleProcessTest, AnswerWithAForeignTagIsRefused) {
  ASSERT_TRUE(console_->wait_event("offer_sent", 20s));
  auto offer = receive_offer();
  ASSERT_TRUE(offer.has_value());
  std::string sdp = answer(*offer);
  // The same session is sealed under a key from another code. The console must reject it, report
  // an error and exit with status 2.
  SessionKey other = derive_session_key("ZZZZ", signal_->session());
  ASSERT_TRUE(signal_->send(seal_envelope(other, "answer", sdp)).has_value());
  auto error = console_->wait_event("error", 20s);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(console_->exit_status(), 2);
}

}  // namespace
}  // namespace qa::link
