// The real program on a private Xvfb with the test rendezvous service: what it prints, what it
// sends, and how it ends.

#include "support/window_harness/program.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "rendezvous/rendezvous_service.h"
#include "support/temp_folder/temp_folder.h"
#include "support/window_harness/window_harness.h"
#include "support/xvfb/xvfb.h"

namespace qa::test_support {
namespace {

// The program's path is fixed when the test is built, from QA_BINARY_DIR.
constexpr const char* kProgram = QA_BINARY_DIR "/src/main/quorvellan-assist";

class ProgramTest : public ::testing::Test {
 protected:
  // One window harness serves the whole suite; release() hands it to the raw pointer that
  // TearDownTestSuite deletes.
  static void SetUpTestSuite() {
    auto started = WindowHarness::start();
    ASSERT_TRUE(started) << started.error().long_form();
    harness_ = std::move(*started).release();
  }
  static void TearDownTestSuite() {
    delete harness_;
    harness_ = nullptr;
  }
  // Each test gets a fresh rendezvous service, and the rects file is removed so that a file left
  // by an earlier test is not read as this one's.
  void SetUp() override {
    ASSERT_NE(harness_, nullptr);
    auto service = test::RendezvousService::start();
    ASSERT_TRUE(service) << service.error().long_form();
    service_ = std::move(*service);
    std::remove(harness_->rects_path().c_str());
  }

  std::unique_ptr<Program> start(EnvChanges extra = {}) {
    // The program talks only to the test service, uses no STUN server (empty setting), and keeps
    // its per-user files in the temporary home.
    EnvChanges env = {{"QUORVELLAN_SERVER", service_->url()},
                      {"QUORVELLAN_STUN", ""},
                      {"LOCALAPPDATA", home_.path()},
                      {"HOME", home_.path()}};
    // Changes from the caller are appended after these defaults.
    env.insert(env.end(), extra.begin(), extra.end());
    auto program = Program::start(kProgram, env, home_ / "program");
    EXPECT_TRUE(program) << program.error().long_form();
    return program ? std::move(*program) : nullptr;
  }

  static WindowHarness* harness_;
  test::TempFolder home_;
  std::unique_ptr<test::RendezvousService> service_;
  // Shared with each WindowSession a test opens.
  std::atomic<bool> window_gone_{false};
};

WindowHarness* ProgramTest::harness_ = nullptr;

// The actions of the requests the service received, in its order.
std::vector<std::string> actions(const test::RendezvousService& service) {
  std::vector<std::string> names;
  for (const auto& request : service.requests()) names.push_back(request.action);
  return names;
}

TEST_F(ProgramTest, WithoutADisplayPrintsOneLineExitsOneAndSendsNothing) {
  // A nullopt value removes DISPLAY, so the window cannot open and the program must stop before
  // contacting the service.
  auto program = start({{"DISPLAY", std::nullopt}});
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->wait(20s), 1);
  EXPECT_EQ(program->err(),
            "Fenêtre impossible à ouvrir : X11: The DISPLAY environment variable is missing\n");
  EXPECT_EQ(program->out(), "");
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(ProgramTest, ShowsTheCodeAndEndsWithStatusZeroWhenClosed) {
  auto program = start();
  ASSERT_NE(program, nullptr);
  WindowSession window(*harness_, window_gone_);
  std::vector<test::TestRegistration> registrations;
  // Polls for up to 1000 × 20 ms, about 20 s, until the program has registered.
  for (int i = 0; i < 1000 && registrations.empty(); ++i) {
    registrations = service_->registrations();
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(registrations.empty());

  // The code is the service's code, a dash and the machine's four-character secret.
  std::string prefix = registrations.front().code + "-";
  std::optional<WidgetRect> code;
  // A label counts as the code only if it is the prefix plus exactly four characters; polling
  // lasts up to about 10 s.
  for (int i = 0; i < 500 && !code; ++i) {
    for (const auto& widget : window.widgets()) {
      if (widget.label.starts_with(prefix) && widget.label.size() == prefix.size() + 4) {
        code = widget;
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(code) << "no code in the window; program output: " << program->out();
  EXPECT_NE(program->out().find("Communiquez ce code à votre technicien : " + code->label),
            std::string::npos);
  EXPECT_TRUE(window.wait_for("Copier le code"));
  EXPECT_TRUE(window.wait_for("Personne ne peut voir votre écran sans votre accord."));
  // On X11 both permissions count as granted: no permission block.
  EXPECT_TRUE(window.wait_until_gone("Autorisations à accorder dans les réglages du Mac :", 0ms));

  // Requests counted before closing, so any request sent while closing shows up.
  size_t before = service_->requests().size();
  ASSERT_TRUE(window.close());
  EXPECT_EQ(program->wait(10s), 0);
  // Closing sends nothing: the registration is not closed.
  std::this_thread::sleep_for(300ms);
  auto seen = actions(*service_);
  EXPECT_LE(seen.size(), before + 1);  // at most a poll already in flight
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "close"), 0);
}

TEST_F(ProgramTest, ClosingWhileTheServiceDoesNotAnswerEndsAtOnce) {
  // The register request is held: the service receives it and never answers.
  service_->script("register", {.status = std::nullopt,
                                .body = std::nullopt,
                                .delay = 0ms,
                                .hold = test::ScriptedReply::Hold::kReply});
  auto program = start();
  ASSERT_NE(program, nullptr);
  WindowSession window(*harness_, window_gone_);
  ASSERT_TRUE(window.wait_for("Connexion au service…", 20s));
  ASSERT_TRUE(window.wait_for("spinner"));
  // Closing only after the request reached the service means the program is closed while still
  // waiting on it.
  ASSERT_TRUE(service_->wait_for_requests(1, 10s));
  ASSERT_TRUE(window.close());
  EXPECT_EQ(program->wait(10s), 0);
  EXPECT_EQ(program->err(), "");
}

// The X server ends under the program (killed with SIGKILL) on the home page: one line, status
// 1, no signal; never Xlib's own line. On a server of its own, which the suite's other tests need.
TEST_F(ProgramTest, LosingTheXServerEndsWithTheWindowLineAndStatusOne) {
  // A server of its own, so killing it leaves the shared harness's display running.
  auto server = Xvfb::start(640, 480);
  ASSERT_TRUE(server) << server.error().long_form();
  auto program = start({{"DISPLAY", (*server)->display()}});
  ASSERT_NE(program, nullptr);
  for (int i = 0; i < 1000 && service_->registrations().empty(); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(service_->registrations().empty());
  ASSERT_EQ(::kill((*server)->pid(), SIGKILL), 0);
  // wait returns -1 when a signal ended the program, so status 1 shows a normal exit.
  EXPECT_EQ(program->wait(20s), 1) << "(-1: ended by a signal)\n" << program->err();
  std::string err = program->err();
  std::string line = "Fenêtre impossible à ouvrir : X11: connection to the X server \"" +
                     (*server)->display() + "\" lost\n";
  EXPECT_TRUE(err.ends_with(line)) << err;
  // The first "Fenêtre impossible" is where the final line starts, so that line is printed only
  // once.
  EXPECT_EQ(err.find("Fenêtre impossible"), err.size() - line.size()) << err;
  // Xlib's own message for a lost connection must not appear.
  EXPECT_EQ(err.find("X connection to"), std::string::npos) << err;
}

}  // namespace
}  // namespace qa::test_support
