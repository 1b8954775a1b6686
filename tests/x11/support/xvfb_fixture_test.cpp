/*
 * Checks the Xvfb test fixture: two servers started together get different displays, monitors
 * added and removed show up in xrandr --listmonitors run against that server, and dropping a
 * server ends its process. run reports a program's exit status and gives it the server as DISPLAY.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>

#include "support/xvfb/xvfb.h"

namespace qa::test_support {
namespace {

TEST(XvfbFixture, StartsOnItsOwnDisplayAddsMonitorsAndStops) {
  auto first = Xvfb::start(1280, 800);
  ASSERT_TRUE(first) << first.error().message();
  auto second = Xvfb::start(640, 480);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_NE((*first)->display(), (*second)->display());

  ASSERT_TRUE((*first)->add_monitor("LEFT", 640, 800, 0, 0));
  ASSERT_TRUE((*first)->add_monitor("RIGHT", 640, 800, 640, 0, true));
  auto listed = (*first)->run({"xrandr", "--listmonitors"});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->exit_status, 0);
  EXPECT_NE(listed->out.find("LEFT 640/"), std::string::npos) << listed->out;
  // The trailing true made RIGHT the primary monitor, which xrandr marks with a star.
  EXPECT_NE(listed->out.find("*RIGHT 640/"), std::string::npos) << listed->out;
  EXPECT_NE(listed->out.find("Monitors: 2"), std::string::npos) << listed->out;
  ASSERT_TRUE((*first)->remove_monitor("LEFT"));
  listed = (*first)->run({"xrandr", "--listmonitors"});
  EXPECT_EQ(listed->out.find("LEFT"), std::string::npos) << listed->out;

  // The display number may be taken at once by a server of another test: look at the process.
  const pid_t pid = (*first)->pid();
  first->reset();
  // Signal 0 only checks that the process exists; ESRCH means it is gone, and errno is cleared so
  // an old value cannot pass.
  errno = 0;
  EXPECT_EQ(::kill(pid, 0), -1) << "server " << pid << " still runs";
  EXPECT_EQ(errno, ESRCH);
}

TEST(XvfbFixture, RunReportsExitStatusAndMissingPrograms) {
  auto server = Xvfb::start(320, 240);
  ASSERT_TRUE(server);
  auto missing = (*server)->run({"qa-no-such-program"});
  ASSERT_TRUE(missing);
  // A missing program is still a successful run, with status 127, the code shells use for a
  // command not found.
  EXPECT_EQ(missing->exit_status, 127);
  // %s without a newline makes the output exactly the DISPLAY value.
  auto echo = (*server)->run({"sh", "-c", "printf %s \"$DISPLAY\""});
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->out, (*server)->display());
}

}  // namespace
}  // namespace qa::test_support
