// A technician's console that vanishes without a goodbye (killed with SIGKILL): the agent notices
// it, ends the session within 10 seconds and registers again.

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "e2e/main/rig_test.h"

namespace qa::e2e {
namespace {

using Clock = std::chrono::steady_clock;

class DisconnectTest : public RigTest {};

TEST_F(DisconnectTest, KilledConsoleEndsTheSession) {
  const std::string first_code = rig_->code();
  auto console = rig_->open_session();
  ASSERT_TRUE(console.has_value()) << console.error().long_form();
  ASSERT_TRUE((*console)->wait_event("picture", 10s).has_value());
  // Let the peers exchange their first reports, as in a session that has been running a while.
  std::this_thread::sleep_for(2s);

  size_t before = rig_->agent().out_lines().size();
  auto killed = Clock::now();
  (*console)->process().send_signal(SIGKILL);
  // Normally the RTCP silence limit and a little more; the limits only guard a hang.
  ASSERT_TRUE(agent_prints("Connexion : disconnected", before, 60s));
  double detected_ms = ms_since(killed);
  ASSERT_TRUE(agent_prints("Session terminée.", before, 60s));
  double ended_ms = ms_since(killed);
  std::printf(
      "[ measure ] console killed -> \"Connexion : disconnected\": %.0f ms, "
      "\"Session terminée.\": %.0f ms\n",
      detected_ms, ended_ms);

  auto next_code = rig_->wait_for_code(before, 15s);
  ASSERT_TRUE(next_code.has_value()) << next_code.error().message();
  EXPECT_NE(*next_code, first_code);
  EXPECT_TRUE(rig_->wait_for_widget("Copier le code").has_value());
}

}  // namespace
}  // namespace qa::e2e
