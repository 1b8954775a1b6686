/*
 * Exercises the single-value channel from make_oneshot: the sender delivers at most one value, and
 * the receiver gets that value or, once the sender is released unanswered, nullopt. The tests
 * cover release by reset, by destruction and by replacement, a closed receiver, and receiving
 * without waiting and across threads.
 */
#include "core/oneshot.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace qa {
namespace {

TEST(Oneshot, ReceiverSeesValueOrClosed) {
  struct Case {
    const char* name;
    std::optional<bool> sent;  // nullopt: the sending end is released unanswered
  };
  for (const Case& c : {Case{"true", true}, Case{"false", false}, Case{"released", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = make_oneshot<bool>();
    if (c.sent) {
      EXPECT_TRUE(tx.send(*c.sent));
    } else {
      tx.reset();
    }
    // Either a sent value or a released sender makes the receiver ready.
    EXPECT_TRUE(rx.ready());
    EXPECT_EQ(rx.receive(), c.sent);
    EXPECT_EQ(rx.receive(), std::nullopt) << "the value is handed out once";
  }
}

TEST(Oneshot, SenderDestroyedWithoutValueReadsAsClosed) {
  auto [tx, rx] = make_oneshot<std::string>();
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.receive(), std::nullopt);
}

TEST(Oneshot, ReplacingASenderReleasesTheOlderOne) {
  auto [old_tx, old_rx] = make_oneshot<int>();
  auto [new_tx, new_rx] = make_oneshot<int>();
  OneshotSender<int> slot = std::move(old_tx);
  // Move-assigning over slot releases the sender it held, which closes old_rx.
  slot = std::move(new_tx);
  EXPECT_TRUE(old_rx.ready());
  EXPECT_EQ(old_rx.receive(), std::nullopt);
  // The new channel is untouched by the move; it waits for slot to send.
  EXPECT_FALSE(new_rx.ready());
  EXPECT_TRUE(slot.send(7));
  EXPECT_EQ(new_rx.receive(), 7);
}

TEST(Oneshot, SendReportsAGoneReceiverAndASpentSender) {
  auto [tx, rx] = make_oneshot<int>();
  rx.close();
  // With the receiver closed, send fails and still spends the sender.
  EXPECT_FALSE(tx.send(1));
  EXPECT_FALSE(tx) << "a send releases the sending end";
  EXPECT_FALSE(tx.send(2));
}

TEST(Oneshot, TryReceiveNeverWaits) {
  auto [tx, rx] = make_oneshot<int>();
  EXPECT_EQ(rx.try_receive(), std::nullopt);
  EXPECT_FALSE(rx.ready());
  tx.send(3);
  EXPECT_EQ(rx.try_receive(), 3);
}

TEST(Oneshot, ReceiveWaitsForAnotherThread) {
  for (bool answer_with_value : {true, false}) {
    auto [tx, rx] = make_oneshot<std::string>();
    // The sender moves into the thread; when answer_with_value is false, its destruction as the
    // thread ends is what closes the channel.
    std::thread sender([tx = std::move(tx), answer_with_value]() mutable {
      if (answer_with_value) tx.send("oui");
      // else: released unanswered as the thread ends
    });
    // receive blocks until the thread either sends or releases its sender.
    auto got = rx.receive();
    sender.join();
    EXPECT_EQ(got, answer_with_value ? std::optional<std::string>("oui") : std::nullopt);
  }
}

}  // namespace
}  // namespace qa
