// Offers that the rendezvous service could have forged (their tag made with another secret) never
// reach the user: the consent page never shows, and after the third the agent gives up the
// registration and registers again.

#include <gtest/gtest.h>

#include <thread>

#include "e2e/main/rig_test.h"

namespace qa::e2e {
namespace {

using Clock = std::chrono::steady_clock;

class ForgedOfferTest : public RigTest {};

TEST_F(ForgedOfferTest, OffersWithAWrongMacNeverReachTheConsentPage) {
  const std::string first_code = rig_->code();
  size_t before = rig_->agent().out_lines().size();
  auto console = rig_->start_console({"--wrong-mac", "--offers", "3"});
  ASSERT_TRUE(console.has_value()) << console.error().long_form();
  ASSERT_TRUE((*console)->wait_event("offer_sent", 30s).has_value())
      << (*console)->process().transcript();

  // Every frame the window draws is watched until the agent has registered again: three polls'
  // worth of rejected offers close the registration.
  auto deadline = Clock::now() + 30s;
  std::optional<std::string> next_code;
  bool consent_shown = false;
  while (!next_code && Clock::now() < deadline) {
    for (const auto& widget : rig_->widgets()) {
      consent_shown = consent_shown || widget.label == "Autoriser" || widget.label == "Refuser";
    }
    auto lines = rig_->agent().out_lines();
    for (size_t i = before; i < lines.size() && !next_code; ++i) next_code = code_of_line(lines[i]);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(next_code.has_value()) << "no new registration\n" << rig_->agent().transcript();
  EXPECT_NE(*next_code, first_code);
  EXPECT_FALSE(consent_shown);
  EXPECT_TRUE((*console)->events("answer_applied").empty());
  EXPECT_TRUE(rig_->wait_for_widget("Copier le code").has_value());
}

}  // namespace
}  // namespace qa::e2e
