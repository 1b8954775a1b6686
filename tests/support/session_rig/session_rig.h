#pragma once

// One agent and one technician in a single process: run_session on an agent thread, answering the
// test console over loopback (no STUN), with the fake platform's two displays and a registration
// at the test rendezvous service. Each begin() is one session; the rig can run many in a row.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/error.h"
#include "main/session.h"
#include "rendezvous/rendezvous_service.h"
#include "scoped_env/scoped_env.h"
#include "signal/auth.h"
#include "support/console/test_console.h"
#include "support/fake_platform/fake_platform.h"
#include "support/session_rig/line_recorder.h"
#include "temp_folder/temp_folder.h"

namespace qa::test {

using namespace std::chrono_literals;

// The displays: the main one, 640 × 480 at the origin, red on its left half and green on its
// right half; beside it a 320 × 240 one in blue.
inline constexpr platform::Rect kMainBounds{0, 0, 640, 480};
inline constexpr platform::Rect kSideBounds{640, 0, 320, 240};
inline constexpr test_support::Rgb kLeftColour{220, 40, 40};
inline constexpr test_support::Rgb kRightColour{40, 200, 40};
inline constexpr test_support::Rgb kSideColour{40, 40, 220};
test_support::Rgb rig_pattern(int32_t x, int32_t y, uint64_t frame);

class SessionRig {
 public:
  // The environment (identity file in a temporary folder, a fixed computer and user name), the
  // service, the registration and the platform. Call it before starting other threads.
  static Result<std::unique_ptr<SessionRig>> create();
  // Ends a session still running.
  ~SessionRig();

  // A new console and its offer, then run_session on a new agent thread. Returns without waiting
  // for the answer.
  Status begin(const console::ConsoleOptions& options = {});
  // Waits for the answer of this session, checks its tag as the technician does, applies it and
  // waits until the console is connected. Returns the posted body.
  Result<std::string> connect(std::chrono::milliseconds limit = 20s);
  // When connect() gave the answer to the console.
  std::chrono::steady_clock::time_point answer_applied_at() const { return answer_applied_at_; }
  // begin() and connect().
  Status start(const console::ConsoleOptions& options = {});

  // What run_session returned, once it has, within the limit.
  std::optional<Status> wait_result(std::chrono::milliseconds limit);
  // Presses "Terminer la session" until run_session returns; its result.
  Status end(std::chrono::milliseconds limit = 20s);

  console::TestConsole& console() { return *console_; }
  // Drops the console (the test's side of the session) at once.
  void drop_console() { console_.reset(); }
  test_support::FakePlatform& platform() { return *platform_; }
  LineRecorder& lines() { return *lines_; }
  UiShared& shared() { return shared_; }
  const Identity& identity() const { return identity_; }
  RendezvousService& service() { return *service_; }
  Signal& signal() { return *signal_; }
  // The key the technician derives from the code's secret and the registration.
  const SessionKey& technician_key() const { return technician_key_; }
  SessionSettings& settings() { return settings_; }
  const TempFolder& folder() const { return folder_; }

 private:
  SessionRig() = default;
  void join_agent();

  TempFolder folder_;
  ScopedEnv env_;
  std::unique_ptr<RendezvousService> service_;
  Identity identity_;
  std::optional<Signal> signal_;
  SessionKey technician_key_{};
  std::shared_ptr<test_support::FakePlatform> platform_;
  std::shared_ptr<LineRecorder> lines_;
  SessionSettings settings_;
  UiShared shared_;
  std::unique_ptr<console::TestConsole> console_;
  size_t answers_before_ = 0;
  std::chrono::steady_clock::time_point answer_applied_at_;
  std::future<Status> result_;
  std::optional<Status> finished_;
  std::thread agent_;
};

}  // namespace qa::test
