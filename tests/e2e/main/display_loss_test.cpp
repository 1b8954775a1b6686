// The X server ends under the running agent (killed with SIGKILL), on the home page and during a
// session: the agent ends once, in order, with "Fenêtre impossible à ouvrir : {}" and status 1 —
// never a signal, never Xlib's own line.

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "e2e/main/rig_test.h"

namespace qa::e2e {
namespace {

class DisplayLossTest : public RigTest, public ::testing::WithParamInterface<int> {
 protected:
  void kill_x_server_and_expect_the_window_failure() {
    ASSERT_EQ(::kill(rig_->xvfb().pid(), SIGKILL), 0);
    auto status = rig_->agent().wait_exit(20s);
    ASSERT_TRUE(status.has_value()) << "the agent still runs\n" << rig_->agent().transcript();
    EXPECT_EQ(*status, 1) << "(-1: ended by a signal)\n" << rig_->agent().transcript();
    // Every line read: the stream ends with the process.
    rig_->agent().wait_err([](std::string_view) { return false; }, 5s);
    auto err = rig_->agent().err_lines();
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), "Fenêtre impossible à ouvrir : X11: connection to the X server \"" +
                              rig_->xvfb().display() + "\" lost");
    EXPECT_EQ(std::count_if(err.begin(), err.end(),
                            [](const std::string& line) {
                              return line.starts_with("Fenêtre impossible à ouvrir");
                            }),
              1);
    for (const auto& line : err) EXPECT_EQ(line.find("X connection to"), std::string::npos);
  }
};

TEST_P(DisplayLossTest, OnTheHomePage) {
  ASSERT_TRUE(rig_->wait_for_widget("Copier le code").has_value());
  kill_x_server_and_expect_the_window_failure();
}

TEST_P(DisplayLossTest, DuringASession) {
  auto console = rig_->open_session();
  ASSERT_TRUE(console.has_value()) << console.error().long_form();
  ASSERT_TRUE((*console)->wait_event("picture", 10s).has_value());
  kill_x_server_and_expect_the_window_failure();
}

// A few runs of each: the threads that meet the loss first differ from run to run.
INSTANTIATE_TEST_SUITE_P(Runs, DisplayLossTest, ::testing::Range(0, 2));

}  // namespace
}  // namespace qa::e2e
