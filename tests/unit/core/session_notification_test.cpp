/*
 * Exercises SessionNotification: begin_session hands out a SessionWatch, and a raise reaches only
 * the newest session's watch and stays set until that session ends. A raise made with no session
 * running, or kept from an earlier session, does not carry into a later one; waits may come from
 * another thread and watches may be moved.
 */
#include "core/session_notification.h"

#include <gtest/gtest.h>

#include <thread>

namespace qa {
namespace {

TEST(SessionNotification, RaiseDuringASessionIsKeptUntilItsNextWait) {
  SessionNotification end_session;
  SessionWatch watch = end_session.begin_session();
  EXPECT_FALSE(watch.ready());
  end_session.raise();  // the session is busy elsewhere; nobody waits yet
  EXPECT_TRUE(watch.ready());
  watch.wait();  // returns at once
  EXPECT_TRUE(watch.ready()) << "the request stays until the session ends";
}

TEST(SessionNotification, RaiseOutsideASessionNeverEndsALaterOne) {
  struct Case {
    const char* name;
    void (*between)(SessionNotification&);
  };
  const Case cases[] = {
      {"before any session", [](SessionNotification& n) { n.raise(); }},
      {"after a session ended",
       [](SessionNotification& n) {
         // The earlier watch ends before the raise, so no session is running when it happens.
         SessionWatch earlier = n.begin_session();
         earlier.end();
         n.raise();
       }},
      {"raised in an earlier session that then ended",
       [](SessionNotification& n) {
         // earlier lives until the lambda returns, so its session ends after the raise it saw.
         SessionWatch earlier = n.begin_session();
         n.raise();
         ASSERT_TRUE(earlier.ready());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionNotification end_session;
    c.between(end_session);
    // In all three cases the new session must start with no raise.
    SessionWatch watch = end_session.begin_session();
    EXPECT_FALSE(watch.ready());
  }
}

TEST(SessionNotification, AnOlderWatchNeverSeesANewerSessionsRaise) {
  SessionNotification end_session;
  SessionWatch first = end_session.begin_session();
  // Beginning a second session leaves the first watch stale.
  SessionWatch second = end_session.begin_session();
  end_session.raise();
  EXPECT_FALSE(first.ready());
  EXPECT_TRUE(second.ready());
  first.end();  // ending the stale watch must not end the running session's claim
  EXPECT_TRUE(second.ready());
}

TEST(SessionNotification, WaitReturnsOnARaiseFromAnotherThread) {
  SessionNotification end_session;
  SessionWatch watch = end_session.begin_session();
  // The raise may land before or after wait starts sleeping; either way wait must return.
  std::thread window([&] { end_session.raise(); });
  watch.wait();
  window.join();
  EXPECT_TRUE(watch.ready());
}

TEST(SessionNotification, MovedWatchKeepsTheSession) {
  SessionNotification end_session;
  SessionWatch watch = end_session.begin_session();
  SessionWatch moved = std::move(watch);
  end_session.raise();
  // After the move the session belongs to moved, which sees the raise.
  EXPECT_TRUE(moved.ready());
  EXPECT_FALSE(watch.ready());  // NOLINT(bugprone-use-after-move): a moved-from watch is inert
}

}  // namespace
}  // namespace qa
