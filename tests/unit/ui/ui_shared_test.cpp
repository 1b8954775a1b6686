/*
 * Tests of UiShared, the state the agent thread writes and the window reads. Each setter applies
 * its change and then asks the GUI context for one redraw. RecordingGui reads the view from
 * another thread during that redraw, which shows that the lock was already released and the change
 * is visible. Consent passes through a one-shot reply: ask_consent stores it, answer_consent sends
 * the answer, and request_consent blocks the agent until then. A session watch receives an
 * end-of-session raise only while that session is running.
 */
#include "ui/ui_shared.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qa {
namespace {

using namespace std::chrono_literals;

// Records every call the agent side makes into the window. At each redraw it reads the state from
// another thread, as the window's next frame would: that read completes only if the state lock was
// already released, and it shows whether the change was applied before the redraw was asked for.
class RecordingGui : public GuiContext {
 public:
  // Keeps a reference, so the UiShared has to outlive this recorder and any probe it leaves
  // running.
  explicit RecordingGui(const UiShared& shared) : shared_(shared) {}
  // Probes that timed out are waited for here, so no read of the state is still running after the
  // recorder is gone.
  ~RecordingGui() override {
    for (auto& probe : stuck_) probe.wait();
  }

  void request_redraw() override {
    // If the caller still holds the state lock, view() blocks on this other thread and the 10 s
    // wait runs out.
    auto probe = std::async(std::launch::async, [this] { return shared_.view(); });
    if (probe.wait_for(10s) == std::future_status::ready) {
      std::lock_guard lock(mutex_);
      calls_.push_back("redraw");
      views_.push_back(probe.get());
    } else {
      std::lock_guard lock(mutex_);
      calls_.push_back("redraw under the state lock");
      // The future is kept, not dropped: destroying a future from std::async waits for it, which
      // would block this redraw call itself.
      stuck_.push_back(std::move(probe));
    }
  }
  void unminimize() override { record("unminimize"); }
  void focus() override { record("focus"); }
  void request_attention() override {
    record("attention");
    // Runs on the thread that asked for attention, which is the agent thread in the consent tests.
    if (on_attention) on_attention();
  }

  // Takes and clears the records, so each check sees only the calls made since the previous take.
  std::vector<std::string> take_calls() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }
  std::vector<UiView> take_views() {
    std::lock_guard lock(mutex_);
    return std::exchange(views_, {});
  }

  std::function<void()> on_attention;

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  const UiShared& shared_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<UiView> views_;
  std::vector<std::future<UiView>> stuck_;
};

struct Fixture {
  std::shared_ptr<UiShared> shared = std::make_shared<UiShared>();
  // A non-owning pointer, used only to read the records; the context is handed to shared below.
  RecordingGui* gui = nullptr;

  Fixture() {
    auto owned = std::make_shared<RecordingGui>(*shared);
    gui = owned.get();
    shared->set_gui_context(std::move(owned));
  }
};

TEST(UiShared, StartsConnectingWithoutCode) {
  UiShared shared;
  const UiView view = shared.view();
  EXPECT_EQ(view.code, std::nullopt);
  EXPECT_EQ(view.status, UiStatus::connecting());
}

TEST(UiShared, EverySetterRedrawsOnceAfterApplyingAndUnlocking) {
  struct Case {
    const char* name;
    std::function<void(UiShared&)> change;
    UiView expected;
  };
  // Even without a pending request, answer_consent moves the status to waiting and redraws once.
  const Case cases[] = {
      {"set_code",
       [](UiShared& s) { s.set_code("4KD9QZ-7HMX"); },
       {"4KD9QZ-7HMX", UiStatus::connecting()}},
      {"set_status waiting",
       [](UiShared& s) { s.set_status(UiStatus::waiting()); },
       {std::nullopt, UiStatus::waiting()}},
      {"set_status unreachable",
       [](UiShared& s) { s.set_status(UiStatus::unreachable("serveur: 404 Not Found ")); },
       {std::nullopt, UiStatus::unreachable("serveur: 404 Not Found ")}},
      {"ask_consent",
       [](UiShared& s) { s.ask_consent(make_oneshot<bool>().first); },
       {std::nullopt, UiStatus::consent_asked()}},
      {"answer_consent without a request",
       [](UiShared& s) { s.answer_consent(true); },
       {std::nullopt, UiStatus::waiting()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.change(*f.shared);
    // One plain "redraw", proving the change was applied and the lock released before the redraw
    // was asked for.
    EXPECT_EQ(f.gui->take_calls(), std::vector<std::string>{"redraw"});
    const auto views = f.gui->take_views();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].code, c.expected.code);
    EXPECT_EQ(views[0].status, c.expected.status);
  }
}

// Changes made before any context is set cause no redraw, even once a context arrives. A second
// set_gui_context is ignored.
TEST(UiShared, NoRedrawBeforeTheGuiContextIsSetAndOnlyTheFirstContextCounts) {
  auto shared = std::make_shared<UiShared>();
  shared->set_code("A-BCDE");
  shared->set_status(UiStatus::waiting());
  auto first = std::make_shared<RecordingGui>(*shared);
  auto second = std::make_shared<RecordingGui>(*shared);
  shared->set_gui_context(first);
  shared->set_gui_context(second);
  EXPECT_TRUE(first->take_calls().empty());
  shared->set_status(UiStatus::in_session());
  EXPECT_EQ(first->take_calls(), std::vector<std::string>{"redraw"});
  EXPECT_TRUE(second->take_calls().empty());
}

TEST(UiShared, CodeSurvivesAFailedRegistrationAndUnreachableTextIsReplaced) {
  Fixture f;
  f.shared->set_code("K7P2QM-X3Z9");
  f.shared->set_status(UiStatus::waiting());
  f.shared->set_status(UiStatus::unreachable("serveur: 503 Service Unavailable busy"));
  UiView view = f.shared->view();
  EXPECT_EQ(view.code, "K7P2QM-X3Z9");
  EXPECT_EQ(view.status.kind, UiStatus::Kind::unreachable);
  // Waiting replaces the unreachable status together with its message, while the code stays.
  f.shared->set_status(UiStatus::waiting());
  view = f.shared->view();
  EXPECT_EQ(view.status, UiStatus::waiting());
  EXPECT_TRUE(view.status.message.empty());
  EXPECT_EQ(view.code, "K7P2QM-X3Z9");
}

// The agent thread asks; the window answers from another thread once the window was brought
// forward.
TEST(UiShared, RequestConsentReturnsOnlyAnExplicitYes) {
  struct Case {
    const char* name;
    std::function<void(UiShared&)> window;
    bool expected;
  };
  const Case cases[] = {
      {"Autoriser", [](UiShared& s) { s.answer_consent(true); }, true},
      {"Refuser", [](UiShared& s) { s.answer_consent(false); }, false},
      // A newer request releases the pending reply unanswered: that reads as a refusal.
      {"released unanswered", [](UiShared& s) { s.ask_consent(make_oneshot<bool>().first); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    std::promise<void> brought_forward;
    f.gui->on_attention = [&] { brought_forward.set_value(); };
    // request_consent blocks this async task until a reply arrives or the pending reply is
    // released.
    auto agent = std::async(std::launch::async, [&] { return f.shared->request_consent(); });
    // Waiting for the attention call ensures the request is pending before the window answers.
    brought_forward.get_future().wait();
    EXPECT_EQ(f.shared->view().status, UiStatus::consent_asked());
    c.window(*f.shared);
    EXPECT_EQ(agent.get(), c.expected);
    // The first redraw shows consent_asked, before the window is brought forward. The last one
    // comes from the window's own call.
    EXPECT_EQ(f.gui->take_calls(),
              (std::vector<std::string>{"redraw", "unminimize", "focus", "attention", "redraw"}));
  }
}

TEST(UiShared, AnsweringLeavesNoPendingRequest) {
  Fixture f;
  // A one-shot pair: the reply end goes to UiShared, and the answer end receives the value.
  auto [reply, answer] = make_oneshot<bool>();
  f.shared->ask_consent(std::move(reply));
  f.shared->answer_consent(true);
  f.shared->answer_consent(false);  // nothing pending any more: only the status changes
  // The first answer is the one delivered; the later false found nothing pending.
  EXPECT_EQ(answer.receive(), true);
  EXPECT_EQ(f.shared->view().status, UiStatus::waiting());
}

TEST(UiShared, EndSessionReachesOnlyTheRunningSession) {
  UiShared shared;
  shared.raise_end_session();  // before any session: dropped
  {
    // The watch becomes ready once an end is raised while it is the running session.
    SessionWatch session = shared.begin_session();
    EXPECT_FALSE(session.ready());
    shared.raise_end_session();  // while the session loop is busy elsewhere
    EXPECT_TRUE(session.ready());
    // Returns at once, since the watch is already ready.
    session.wait();
  }
  shared.raise_end_session();  // after the teardown: dropped
  SessionWatch next = shared.begin_session();
  EXPECT_FALSE(next.ready());
  EXPECT_EQ(shared.view().status, UiStatus::connecting()) << "a raise changes nothing else";
}

// The window copies the state every frame while the agent publishes; run under ThreadSanitizer.
TEST(UiShared, WindowAndAgentThreadsShareTheState) {
  Fixture f;
  std::atomic<bool> done{false};
  std::thread window([&] {
    while (!done.load()) {
      const UiView view = f.shared->view();
      if (view.code) {
        // Every code set below has 6 characters, so any code seen here must have exactly that
        // length.
        EXPECT_EQ(view.code->size(), 6u);
      }
    }
  });
  for (int i = 0; i < 200; ++i) {
    f.shared->set_code(i % 2 ? "AB-CDE" : "XY-ZTW");
    f.shared->set_status(i % 3 ? UiStatus::waiting() : UiStatus::unreachable("x"));
  }
  done = true;
  window.join();
  // 200 rounds of 2 setters, each asking for one redraw: 400 calls.
  EXPECT_EQ(f.gui->take_calls().size(), 400u);
}

}  // namespace
}  // namespace qa
