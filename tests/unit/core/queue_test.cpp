/*
 * Exercises the channel from make_queue: an optional capacity, copyable senders and one receiver.
 * The receiver reports the end only once every sender is gone and the queue is drained, and
 * senders see closed once the receiver closes.
 */
#include "core/queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qa {
namespace {

TEST(Queue, BoundedTrySendNeverWaitsAndReportsFull) {
  auto [tx, rx] = make_queue<int>(2);
  EXPECT_EQ(tx.try_send(1), SendResult::ok);
  EXPECT_EQ(tx.try_send(2), SendResult::ok);
  // Capacity 2 with both slots filled, so the third try is refused without waiting.
  EXPECT_EQ(tx.try_send(3), SendResult::full);
  EXPECT_EQ(rx.receive(), 1);
  EXPECT_EQ(tx.try_send(4), SendResult::ok);
  EXPECT_EQ(rx.receive(), 2);
  EXPECT_EQ(rx.receive(), 4);
}

TEST(Queue, EndReportedOnlyAfterLastSenderGoneAndDrained) {
  auto [tx, rx] = make_queue<int>();
  Sender<int> copy = tx;
  tx.try_send(1);
  tx.reset();
  // copy still lives, so the queue has not ended though tx is gone.
  EXPECT_FALSE(rx.ended());
  copy.try_send(2);
  copy.reset();
  EXPECT_EQ(rx.receive(), 1);
  EXPECT_EQ(rx.receive(), 2);
  // Both senders are gone and both items read, so nullopt here is the end.
  EXPECT_EQ(rx.receive(), std::nullopt);
  EXPECT_TRUE(rx.ended());
}

TEST(Queue, SendFailsOnceReceiverIsGone) {
  auto [tx, rx] = make_queue<std::string>();
  rx.close();
  EXPECT_EQ(tx.try_send("x"), SendResult::closed);
  EXPECT_TRUE(tx.is_closed());
}

TEST(Queue, ManySendersOneReceiverAcrossThreads) {
  auto [tx, rx] = make_queue<int>();
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread holds its own copy of tx; resetting the original leaves those copies as the only
    // senders, so the loop below ends when every thread has finished.
    threads.emplace_back([sender = tx, t]() mutable {
      for (int i = 0; i < kEach; ++i) ASSERT_EQ(sender.try_send(t * kEach + i), SendResult::ok);
    });
  }
  tx.reset();
  std::vector<int> last(kThreads, -1);
  int count = 0;
  while (auto v = rx.receive()) {
    // Each item encodes its sender: value / kEach is the thread index, e.g. 4123 / 2000 = 2.
    const int t = *v / kEach;
    EXPECT_GT(*v, last[t]);  // each sender's items stay in order
    last[t] = *v;
    ++count;
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(count, kThreads * kEach);
}

TEST(Queue, ReceiveForTimesOutWithoutEnding) {
  auto [tx, rx] = make_queue<int>();
  // A timeout also gives nullopt, and ended() is what tells it apart from the real end.
  EXPECT_EQ(rx.receive_for(std::chrono::milliseconds(5)), std::nullopt);
  EXPECT_FALSE(rx.ended());
}

}  // namespace
}  // namespace qa
