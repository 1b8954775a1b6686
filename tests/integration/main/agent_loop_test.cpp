/*
 * Runs agent_loop on its own thread against a local rendezvous service that answers each action
 * with replies scripted in advance. The Timeline acts as both the console and the clock, so every
 * request, printed line and pause ends up in one ordered list that the tests compare whole. The
 * fake session runner records what it was handed instead of opening a connection. Consent prompts
 * are answered from the test thread through the stub window. Each test ends the loop at a chosen
 * pause or inside the session, because otherwise it would loop forever.
 */
#include "main/agent_loop.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "core/json_writer.h"
#include "core/queue.h"
#include "main/runtime_thread.h"
#include "rendezvous/rendezvous_service.h"
#include "scoped_env/scoped_env.h"
#include "signal/auth.h"
#include "support/known_identity/known_identity.h"
#include "support/stub_window/stub_window.h"
#include "temp_folder/temp_folder.h"

namespace qa {
namespace {

using namespace std::chrono_literals;
using test::RendezvousService;
using test::ScriptedReply;

// The SDP the fake session seals as its answer. Opening it with one session's key shows that the
// Signal it was given belongs to that session.
constexpr std::string_view kAnswer = "v=0 answer";

// One timeline of what the agent did: the requests that reached the service, the lines it wrote
// and the pauses it took, in order. Requests are merged in each time the agent writes or pauses:
// every request it makes is answered before it moves on, and the service records a request before
// answering it.
class Timeline final : public Console, public Clock {
 public:
  // Only a reference is kept: each new event reads the service's request list again, so the
  // service must be alive whenever the agent writes or pauses.
  explicit Timeline(const RendezvousService& service) : service_(service) {}

  // The fake clock: records the pause and returns at once; the stop_at-th pause stops the loop.
  void pause(std::chrono::milliseconds length, std::stop_token) override {
    add(fmt::format("pause {}", length.count()));
    // The stop is requested after the pause is recorded, so a stopped run's events end with that
    // pause. For example, stop_at = 2 lets the first pause pass and ends the loop at the second.
    if (++pauses_ == stop_at) stop.request_stop();
  }
  void out(std::string_view line) override { add(fmt::format("out: {}", line)); }
  void err(std::string_view line) override { add(fmt::format("err: {}", line)); }
  // Used by the fake session, so that its call takes its place among the requests and lines.
  void note(std::string_view what) { add(std::string(what)); }

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    // Requests made after the agent's last line or pause, such as a final close, would be missing
    // without this merge.
    merge_requests();
    return events_;
  }

  std::stop_source stop;
  // Counted from 1: the default ends the loop at the first pause.
  size_t stop_at = 1;

 private:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    // Merging before the push places a request ahead of the line the agent writes after getting
    // its answer. The lock keeps the agent thread's adds apart from the test thread's reads.
    merge_requests();
    events_.push_back(std::move(event));
  }
  void merge_requests() {
    const auto requests = service_.requests();
    // seen_ is how many of the service's requests are already listed, so each request appears
    // once, as "-> " and its action.
    for (; seen_ < requests.size(); ++seen_) events_.push_back("-> " + requests[seen_].action);
  }

  const RendezvousService& service_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  size_t seen_ = 0;
  size_t pauses_ = 0;
};

// What the fake session received on one call, so a test can check the offer, the answer's key and
// the identity.
struct SessionCall {
  std::string offer;
  std::string sealed_answer;  // an answer sealed with the Signal handed to the session
  std::string machine_id;
};

std::string body_of(const Json& value) {
  return to_compact_json(value);
}

// A successful registration reply whose token is "token-" plus the session. machine_token defaults
// to the value that a later registration is expected to present.
ScriptedReply registered(const std::string& code, const std::string& session,
                         const std::string& machine_token = "machine-token-1") {
  return {200,
          body_of({{"code", code},
                   {"machine_token", machine_token},
                   {"session", session},
                   {"token", "token-" + session}}),
          0ms, ScriptedReply::Hold::kNone};
}

// A successful poll reply: each pair becomes a message with that id and body, kept in the given
// order.
ScriptedReply polled(const std::vector<std::pair<int64_t, std::string>>& messages) {
  Json list = Json::array();
  for (const auto& [id, body] : messages) list.push_back({{"body", body}, {"id", id}});
  return {200, body_of({{"messages", list}}), 0ms, ScriptedReply::Hold::kNone};
}

// For failures: any status and body, without delay or hold.
ScriptedReply status_reply(int status, std::string body) {
  return {status, std::move(body), 0ms, ScriptedReply::Hold::kNone};
}

class AgentLoopTest : public ::testing::Test {
 protected:
  // Every piece of state is built again here because some tests call TearDown and SetUp by hand to
  // run several cases in one test.
  void SetUp() override {
    auto started = RendezvousService::start();
    ASSERT_TRUE(started) << started.error().long_form();
    service_ = std::move(*started);
    timeline_ = std::make_unique<Timeline>(*service_);
    shared_ = std::make_shared<UiShared>();
    window_ = std::make_shared<test::StubWindow>();
    sessions_.clear();
    folder_ = std::make_unique<test::TempFolder>();
    env_ = std::make_unique<test::ScopedEnv>();
    // The identity file is written under this folder, which is why a test can make it unwritable
    // by changing this setting.
    env_->set("LOCALAPPDATA", folder_->path());
    env_->set("QUORVELLAN_SERVER", service_->url());
    env_->set("QUORVELLAN_STUN", "");
    // A known secret, so that the test can seal offers the agent accepts.
    ASSERT_TRUE(test::known_identity().save());
    // Consent prompts reach the stub window only through this context, and run() waits on that
    // window.
    shared_->set_gui_context(window_);
  }

  void TearDown() override {
    // Stops the service first, then restores the environment, then deletes the folder.
    service_.reset();
    env_.reset();
    folder_.reset();
  }

  // Runs the loop until it stops; answers consent requests from this thread in the meantime.
  // "yes"/"no" answer through the window's buttons; "release" releases the pending reply
  // unanswered.
  void run(std::vector<std::string> consent_answers = {}, bool stop_at_last_answer = false) {
    std::thread agent([&] {
      agent_loop(*shared_, session_fake(), *timeline_, *timeline_, timeline_->stop.get_token());
    });
    for (const std::string& answer : consent_answers) {
      // Blocks until the agent asks for consent, so the answer cannot come before the question.
      ASSERT_TRUE(window_->attention.second.receive());
      // Captured while the question is pending, to check what the window shows during consent.
      status_at_consent_ = shared_->view().status;
      // Requesting the stop before answering lets the loop finish handling that answer and then
      // end.
      if (stop_at_last_answer && &answer == &consent_answers.back()) timeline_->stop.request_stop();
      if (answer == "release") {
        shared_->ask_consent(make_oneshot<bool>().first);
      } else {
        shared_->answer_consent(answer == "yes");
      }
    }
    // The scripts and stop_at must make the loop end, or this join never returns.
    agent.join();
  }

  RunSession session_fake() {
    // The Signal seals the answer, so the test can later check with a session's key which session
    // it was made for.
    return [this](std::string offer, Signal& signal, const Identity& identity, UiShared& shared) {
      EXPECT_EQ(&shared, shared_.get());
      sessions_.push_back({std::move(offer), signal.seal_answer(kAnswer), identity.machine_id});
      timeline_->note("session");
      // Ends the loop right after the session, before any new registration.
      if (stop_in_session_) timeline_->stop.request_stop();
      return session_result_;
    };
  }

  // Envelopes as the technician's console would post them for a registration.
  std::string offer(const std::string& session, const std::string& sdp) {
    // Sealed with the key derived from the known identity's secret and the session, as the console
    // would seal it, so the agent opens it.
    return seal_envelope(key(session), "offer", sdp);
  }
  // Caches derived keys so that each session's key is derived only once.
  const SessionKey& key(const std::string& session) {
    auto it = keys_.find(session);
    if (it == keys_.end()) {
      it = keys_.emplace(session, derive_session_key(test::kKnownSecret, session)).first;
    }
    return it->second;
  }

  // The given member of every recorded request of an action, in order.
  std::vector<Json> sent_members(const std::string& action, const std::string& member) const {
    std::vector<Json> out;
    for (const auto& r : service_->requests()) {
      // A request that lacks the member contributes a null Json, so the count and order stay those
      // of the requests.
      if (r.action == action) out.push_back(r.body.value(member, Json()));
    }
    return out;
  }

  std::unique_ptr<RendezvousService> service_;
  std::unique_ptr<Timeline> timeline_;
  std::shared_ptr<UiShared> shared_ = std::make_shared<UiShared>();
  std::shared_ptr<test::StubWindow> window_ = std::make_shared<test::StubWindow>();
  std::unique_ptr<test::TempFolder> folder_;
  std::unique_ptr<test::ScopedEnv> env_;
  std::vector<SessionCall> sessions_;
  // Default-constructed: the session succeeds unless a test sets an error.
  Status session_result_;
  bool stop_in_session_ = false;
  UiStatus status_at_consent_;
  std::map<std::string, SessionKey> keys_;
};

// The code printed is longer than the scripted "K7P2QM". The same full text appears as view.code.
const std::string kCodeLine = "out: Communiquez ce code à votre technicien : K7P2QM-H7QX";

TEST_F(AgentLoopTest, RegistersShowsTheCodeRunsTheSessionAndRegistersAgain) {
  service_->script("register", registered("K7P2QM", "s-1"));
  service_->script("poll", polled({{1, offer("s-1", "v=0 first")}}));
  // The agent prints the code only when it changes, so no line follows this second register.
  service_->script("register", registered("K7P2QM", "s-2"));  // same code: not shown again
  service_->script("poll", polled({}));
  // The first pause ends the loop, after the second poll found nothing.
  run({"yes"});

  EXPECT_EQ(timeline_->events(),
            (std::vector<std::string>{"-> register", "out: Quorvellan Assist", kCodeLine, "-> poll",
                                      "session", "-> close", "out: Session terminée.",
                                      "-> register", "-> poll", "pause 2000"}));
  ASSERT_EQ(sessions_.size(), 1u);
  EXPECT_EQ(sessions_[0].offer, "v=0 first");
  EXPECT_EQ(open_envelope(key("s-1"), "answer", sessions_[0].sealed_answer), kAnswer);
  EXPECT_EQ(sessions_[0].machine_id, test::kKnownMachineId);
  EXPECT_EQ(status_at_consent_, UiStatus::consent_asked());
  const UiView view = shared_->view();
  EXPECT_EQ(view.code, "K7P2QM-H7QX");
  EXPECT_EQ(view.status, UiStatus::waiting());
  // The identity lives for the whole loop: the token handed out first is presented next time.
  EXPECT_EQ(sent_members("register", "machine_token"), (std::vector<Json>{"", "machine-token-1"}));
  // A new registration starts polling from id 0 again, even though id 1 was received before.
  EXPECT_EQ(sent_members("poll", "after"), (std::vector<Json>{0, 0}));
}

TEST_F(AgentLoopTest, FailedRegistrationIsReportedInLongFormAndRetriedAfterFiveSeconds) {
  // The empty body leaves a trailing space after "Not Found" in both the printed line and the
  // status.
  service_->script("register", status_reply(404, ""));
  timeline_->stop_at = 1;
  run();
  EXPECT_EQ(timeline_->events(),
            (std::vector<std::string>{
                "-> register", "err: Serveur injoignable, nouvel essai : serveur: 404 Not Found ",
                "pause 5000"}));
  EXPECT_EQ(shared_->view().status, UiStatus::unreachable("serveur: 404 Not Found "));
}

TEST_F(AgentLoopTest, FailedPollSendsNoCloseAndRegistersAgainAfterFiveSecondsKeepingTheCode) {
  // A 500 status and a 200 reply that does not parse both count as a failed poll.
  for (const auto& failed_poll : {status_reply(500, "panne"), status_reply(200, "pas du JSON")}) {
    SCOPED_TRACE(*failed_poll.body);
    TearDown();
    SetUp();
    service_->script("register", registered("K7P2QM", "s-1"));
    service_->script("poll", failed_poll);
    service_->script("register", status_reply(503, "occupé"));
    // The second pause follows the failed retry, so both retry pauses are recorded.
    timeline_->stop_at = 2;
    run();
    EXPECT_EQ(
        timeline_->events(),
        (std::vector<std::string>{
            "-> register", "out: Quorvellan Assist", kCodeLine, "-> poll", "pause 5000",
            "-> register",
            "err: Serveur injoignable, nouvel essai : serveur: 503 Service Unavailable occupé",
            "pause 5000"}));
    const UiView view = shared_->view();
    EXPECT_EQ(view.code, "K7P2QM-H7QX") << "the code is never cleared";
    EXPECT_EQ(view.status.kind, UiStatus::Kind::unreachable);
  }
}

// Rejections are counted across polls since the last registration. In the first case 2 + 0 + 1
// reaches 3 in the third poll, which closes at once and waits 5000 ms.
TEST_F(AgentLoopTest, ThreeRejectedMessagesSinceTheRegistrationCloseIt) {
  const std::string not_json = "pas du JSON";
  const std::string answer = seal_envelope(key("s-1"), "answer", "v=0");
  // Only the kind's case differs, yet the agent rejects it.
  const std::string capital = seal_envelope(key("s-1"), "Offer", "v=0");
  const std::string other_key = seal_envelope(key("s-other"), "offer", "v=0");
  struct Case {
    const char* name;
    std::vector<std::vector<std::pair<int64_t, std::string>>> batches;
    std::vector<std::string> expected_after_code;
  };
  const Case cases[] = {
      {"2, then 0, then 1",
       {{{1, not_json}, {2, answer}}, {}, {{3, capital}}},
       {"-> poll", "pause 2000", "-> poll", "pause 2000", "-> poll", "-> close", "pause 5000"}},
      {"3 in the first poll",
       {{{1, other_key}, {2, not_json}, {3, answer}}},
       {"-> poll", "-> close", "pause 5000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    service_->script("register", registered("K7P2QM", "s-1"));
    for (const auto& batch : c.batches) service_->script("poll", polled(batch));
    // Stops at the last pause.
    timeline_->stop_at = std::ranges::count_if(
        c.expected_after_code, [](const std::string& e) { return e.starts_with("pause"); });
    run();
    std::vector<std::string> expected{"-> register", "out: Quorvellan Assist", kCodeLine};
    expected.insert(expected.end(), c.expected_after_code.begin(), c.expected_after_code.end());
    EXPECT_EQ(timeline_->events(), expected);
    EXPECT_TRUE(sessions_.empty());
  }
}

TEST_F(AgentLoopTest, AnAcceptedOfferOutweighsRejectionsAndTheLastOneOfTheBatchWins) {
  // Sealed with another session's key, so this offer cannot open under s-1.
  const std::string bad = seal_envelope(key("s-other"), "offer", "v=0 forged");
  service_->script("register", registered("K7P2QM", "s-1"));
  // Four rejections in one batch send no close because the batch also holds accepted offers. Offer
  // 6, the last accepted, is the one handed to the session.
  service_->script("poll", polled({{1, bad},
                                   {2, bad},
                                   {3, offer("s-1", "v=0 A")},
                                   {4, bad},
                                   {5, bad},
                                   {6, offer("s-1", "v=0 B")}}));
  stop_in_session_ = true;
  run({"yes"});
  EXPECT_EQ(timeline_->events(),
            (std::vector<std::string>{"-> register", "out: Quorvellan Assist", kCodeLine, "-> poll",
                                      "session", "-> close", "out: Session terminée."}));
  ASSERT_EQ(sessions_.size(), 1u);
  EXPECT_EQ(sessions_[0].offer, "v=0 B");
}

TEST_F(AgentLoopTest, RefusalClosesThenSaysSoAndRegistersAgainAtOnce) {
  // Both a "no" and an unanswered prompt lead to the close, the refusal line and a new
  // registration with no pause in between.
  for (const char* answer : {"no", "release"}) {
    SCOPED_TRACE(answer);
    TearDown();
    SetUp();
    service_->script("register", registered("K7P2QM", "s-1"));
    service_->script("poll", polled({{1, offer("s-1", "v=0")}}));
    service_->script("register", registered("K7P2QM", "s-2"));
    service_->script("poll", polled({}));
    run({answer});
    EXPECT_EQ(timeline_->events(),
              (std::vector<std::string>{"-> register", "out: Quorvellan Assist", kCodeLine,
                                        "-> poll", "-> close", "out: Connexion refusée.",
                                        "-> register", "-> poll", "pause 2000"}));
    EXPECT_TRUE(sessions_.empty());
  }
}

TEST_F(AgentLoopTest, SessionErrorIsReportedAfterTheEndLine) {
  service_->script("register", registered("K7P2QM", "s-1"));
  service_->script("poll", polled({{1, offer("s-1", "v=0")}}));
  // The context is printed before the message, as the last expected line shows.
  session_result_ = std::unexpected(Error("capture arrêtée").context("vidéo"));
  stop_in_session_ = true;
  run({"yes"});
  EXPECT_EQ(timeline_->events(),
            (std::vector<std::string>{"-> register", "out: Quorvellan Assist", kCodeLine, "-> poll",
                                      "session", "-> close", "out: Session terminée.",
                                      "err: Session interrompue : vidéo: capture arrêtée"}));
}

TEST_F(AgentLoopTest, UnwritableIdentityFileFailsTheRegistrationAndTheRetrySendsTheNewToken) {
  // The identity's folder lies under a regular file: it can be neither read nor written.
  const std::string blocker = *folder_ / "not-a-folder";
  test::write_file(blocker, "x");
  // Identity files go under "sub", which cannot be created beneath a regular file.
  env_->set("LOCALAPPDATA", blocker + "/sub");
  service_->script("register", registered("K7P2QM", "s-1", "new-token"));
  service_->script("register", registered("K7P2QM", "s-2", "new-token"));
  service_->script("poll", polled({}));
  timeline_->stop_at = 2;
  run();
  const auto events = timeline_->events();
  // The first registration reaches the server but fails when the identity is saved, so it is
  // reported as a failed attempt. The retry still presents the token that was received, kept in
  // memory.
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[0], "-> register");
  EXPECT_TRUE(events[1].starts_with("err: Serveur injoignable, nouvel essai : ")) << events[1];
  EXPECT_NE(events[1].find("(os error "), std::string::npos) << events[1];
  EXPECT_EQ(events[2], "pause 5000");
  EXPECT_EQ(events[3], "-> register");
  EXPECT_EQ(events[4], "out: Quorvellan Assist");
  EXPECT_TRUE(events[5].starts_with("out: Communiquez ce code à votre technicien : K7P2QM-"));
  EXPECT_EQ(events[6], "-> poll");
  EXPECT_EQ(events[7], "pause 2000");
  EXPECT_EQ(sent_members("register", "machine_token"), (std::vector<Json>{"", "new-token"}));
  EXPECT_EQ(shared_->view().status, UiStatus::waiting());
}

TEST_F(AgentLoopTest, EmptyServerSettingIsUsedAsIsAndFailsEveryFiveSeconds) {
  // An empty setting is used as the address instead of falling back to a default, so no request
  // reaches the service.
  env_->set("QUORVELLAN_SERVER", "");
  timeline_->stop_at = 3;
  run();
  const auto events = timeline_->events();
  ASSERT_EQ(events.size(), 6u);
  const std::string prefix = "err: Serveur injoignable, nouvel essai : ";
  ASSERT_TRUE(events[0].starts_with(prefix)) << events[0];
  EXPECT_GT(events[0].size(), prefix.size());
  // Events 0, 2 and 4 are the same error line, each followed by a 5000 ms pause.
  for (size_t i = 0; i < 6; i += 2) {
    EXPECT_EQ(events[i], events[0]);
    EXPECT_EQ(events[i + 1], "pause 5000");
  }
  EXPECT_TRUE(service_->requests().empty());
  // The status holds the same reason the console printed.
  EXPECT_EQ(shared_->view().status, UiStatus::unreachable(events[0].substr(prefix.size())));
}

// Nothing escapes the agent thread's body: a failure that would otherwise end the process ends
// the agent thread alone, with one line, and the window keeps the last state published.
TEST_F(AgentLoopTest, AgentThreadEndsAloneWhenTheLoopFails) {
  service_->script("register", registered("K7P2QM", "s-1"));
  service_->script("poll", polled({{1, offer("s-1", "v=0")}}));
  // The consent still has to be answered, or the throwing session would never be reached.
  std::thread window([&] {
    ASSERT_TRUE(window_->attention.second.receive());
    shared_->answer_consent(true);
  });
  const RunSession throwing = [](std::string, Signal&, const Identity&, UiShared&) -> Status {
    throw std::runtime_error("plus de mémoire");
  };
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // runtime_thread_main is given only the shared state and the session runner, so its lines go to
  // the real stdout and stderr, captured above.
  std::thread agent(runtime_thread_main, shared_, throwing);
  agent.join();
  window.join();
  // The exception's text comes out on one line, after the prefix added by runtime_thread_main.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "runtime asynchrone: plus de mémoire\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Quorvellan Assist\nCommuniquez ce code à votre technicien : K7P2QM-H7QX\n");
  EXPECT_EQ(shared_->view().code, "K7P2QM-H7QX");
}

}  // namespace
}  // namespace qa
