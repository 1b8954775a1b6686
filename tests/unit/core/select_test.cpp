/*
 * Exercises Selector::wait_any, which sleeps until one of its sources (queue receivers, session
 * watches, oneshot receivers) is ready and returns that source's index in argument order, leaving
 * the item in place. The tests cover each kind of readiness, wake-ups from another thread,
 * fairness while several sources stay ready, and racing wake-ups.
 */
#include "core/select.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "core/oneshot.h"
#include "core/queue.h"
#include "core/session_notification.h"

namespace qa {
namespace {

// The three sources a session waits on: a lost-connection signal, end_session, the frames queue.
struct SessionSources {
  SessionNotification end_session;
  // Capacity 1 is enough: one pending item marks the connection as lost.
  std::pair<Sender<int>, Receiver<int>> lost = make_queue<int>(1);
  // Declared after end_session because members start in declaration order and begin_session needs
  // the notification built.
  SessionWatch watch = end_session.begin_session();
  std::pair<Sender<int>, Receiver<int>> frames = make_queue<int>(2);

  // Indices follow argument order: 0 for lost, 1 for end_session, 2 for frames.
  size_t wait(Selector& selector) { return selector.wait_any(lost.second, watch, frames.second); }
};

TEST(Selector, ReturnsTheReadySourceAndTakesNothing) {
  Selector selector;
  {
    SessionSources s;
    s.lost.first.try_send(1);
    EXPECT_EQ(s.wait(selector), 0u);
    EXPECT_EQ(s.lost.second.try_receive(), 1) << "the signal stays for the caller";
  }
  {
    SessionSources s;
    s.end_session.raise();
    EXPECT_EQ(s.wait(selector), 1u);
  }
  {
    SessionSources s;
    s.frames.first.try_send(9);
    EXPECT_EQ(s.wait(selector), 2u);
    EXPECT_EQ(s.frames.second.try_receive(), 9);
  }
  {
    SessionSources s;
    s.frames.first.reset();  // the capture thread has ended: the end is ready too
    EXPECT_EQ(s.wait(selector), 2u);
    EXPECT_TRUE(s.frames.second.ended());
  }
}

TEST(Selector, SleepsUntilAnotherThreadMakesASourceReady) {
  struct Case {
    const char* name;
    size_t expected;
    void (*act)(SessionSources&);
  };
  const Case cases[] = {
      {"lost", 0, [](SessionSources& s) { s.lost.first.try_send(1); }},
      {"end_session", 1, [](SessionSources& s) { s.end_session.raise(); }},
      {"frame", 2, [](SessionSources& s) { s.frames.first.try_send(5); }},
      {"capture ended", 2, [](SessionSources& s) { s.frames.first.reset(); }},
  };
  // One Selector is reused across every case.
  Selector selector;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionSources s;
    // The action may run before or after wait_any goes to sleep; both orders must give the same
    // index.
    std::thread other([&] { c.act(s); });
    EXPECT_EQ(s.wait(selector), c.expected);
    other.join();
  }
}

TEST(Selector, WaitsOnAOneshotReply) {
  Selector selector;
  auto [tx, rx] = make_oneshot<bool>();
  auto [queue_tx, queue_rx] = make_queue<int>();
  std::thread other([tx = std::move(tx)]() mutable { tx.send(true); });
  // rx is the second argument, hence 1; queue_rx stays empty and its sender alive, so it is never
  // ready.
  EXPECT_EQ(selector.wait_any(queue_rx, rx), 1u);
  other.join();
  EXPECT_EQ(rx.receive(), true);
}

TEST(Selector, AnAlwaysReadySourceStarvesNoOther) {
  Selector selector(12345);
  SessionSources s;
  s.end_session.raise();  // stays ready for the whole session
  std::array<int, 3> wins{};
  // All three sources are ready on every turn, so which one wins depends only on how the selector
  // picks among ready ones.
  for (int turn = 0; turn < 300; ++turn) {
    s.frames.first.try_send(turn);  // a steady flow of pictures
    s.lost.first.try_send(0);       // and a lost connection, always pending
    const size_t i = s.wait(selector);
    ++wins[i];
    // Taking the winner's item keeps room in the queues, of capacity 1 and 2, for the next turn's
    // sends.
    if (i == 0) s.lost.second.try_receive();
    if (i == 2) s.frames.second.try_receive();
  }
  // Over 300 turns each index must win more than 50 times; always picking the first ready index
  // would give all 300 to index 0.
  for (int w : wins) EXPECT_GT(w, 50);
}

// Many wake-ups racing with the waiter's look: a lost wake-up would leave the waiter asleep for
// ever. Runs under ThreadSanitizer too.
TEST(Selector, NoWakeUpIsLostUnderContention) {
  constexpr int kItems = 5000;
  auto [tx, rx] = make_queue<int>();
  SessionNotification end_session;
  SessionWatch watch = end_session.begin_session();
  std::thread producer([tx = std::move(tx), &end_session]() mutable {
    for (int i = 0; i < kItems; ++i) tx.try_send(i);
    end_session.raise();
  });
  Selector selector;
  int received = 0;
  bool raised = false;
  // The producer raises after its last send, so stopping at the raise alone could leave items
  // unread.
  while (!raised || received < kItems) {
    const size_t i = selector.wait_any(rx, watch);
    if (i == 0) {
      // A wake-up may stand for several items, so one is taken and the loop waits again; wait_any
      // returns at once while items remain.
      if (rx.try_receive()) ++received;
    } else {
      raised = true;
    }
  }
  producer.join();
  EXPECT_EQ(received, kItems);
}

}  // namespace
}  // namespace qa
