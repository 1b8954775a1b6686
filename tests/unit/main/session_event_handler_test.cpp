/*
 * Tests SessionEventHandler, which turns connection callbacks into console lines and into sends on
 * three queues: ICE gathering done, connection lost, and incoming data channels. HandlerFixture
 * creates the queues, hands the sending ends to the handler and keeps the receivers, along with a
 * console that records lines. The two notice queues hold one item each, so tests check that a
 * second notice is dropped until the first is taken. They also check that sends into closed
 * receivers do nothing, and that destroying the handler ends all three queues.
 */
#include "main/session_event_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/session_rig/line_recorder.h"

namespace qa {
namespace {

using webrtc::ConnectionState;
using webrtc::IceGatheringState;

using RecordingConsole = test::LineRecorder;

// The handler with its three channels, as a session's set-up creates them.
struct HandlerFixture {
  HandlerFixture() {
    // Capacity one: while a notice waits, another of the same kind is dropped.
    auto [gathering_tx, gathering_rx] = make_queue<Notice>(1);
    auto [lost_tx, lost_rx] = make_queue<Notice>(1);
    auto [channels_tx, channels_rx] = make_queue<std::shared_ptr<webrtc::DataChannel>>();
    gathering_done = std::move(gathering_rx);
    connection_lost = std::move(lost_rx);
    data_channels = std::move(channels_rx);
    handler = std::make_unique<SessionEventHandler>(
        SessionChannels{std::move(gathering_tx), std::move(lost_tx), std::move(channels_tx)},
        console);
  }

  // Counts without blocking by taking notices until try_receive finds none. This also empties the
  // queue for later checks.
  size_t drain(Receiver<Notice>& queue) {
    size_t count = 0;
    while (queue.try_receive()) ++count;
    return count;
  }

  // Each recorded line is prefixed "out: ", as the expected strings show.
  std::shared_ptr<RecordingConsole> console = std::make_shared<RecordingConsole>();
  Receiver<Notice> gathering_done;
  Receiver<Notice> connection_lost;
  Receiver<std::shared_ptr<webrtc::DataChannel>> data_channels;
  std::unique_ptr<SessionEventHandler> handler;
};

// Every state prints one "Connexion : " line, with unspecified spelled "Unspecified". Only
// disconnected, failed and closed send a loss notice, and no state touches the gathering queue. A
// new fixture per case keeps counts separate.
TEST(SessionEventHandler, EveryStateIsPrintedAndOnlyTheLostOnesSignal) {
  struct Case {
    ConnectionState state;
    const char* line;
    bool lost;
  };
  const Case cases[] = {
      {ConnectionState::unspecified, "out: Connexion : Unspecified", false},
      {ConnectionState::new_, "out: Connexion : new", false},
      {ConnectionState::connecting, "out: Connexion : connecting", false},
      {ConnectionState::connected, "out: Connexion : connected", false},
      {ConnectionState::disconnected, "out: Connexion : disconnected", true},
      {ConnectionState::failed, "out: Connexion : failed", true},
      {ConnectionState::closed, "out: Connexion : closed", true},
  };
  for (const Case& c : cases) {
    HandlerFixture f;
    f.handler->on_connection_state_change(c.state);
    EXPECT_EQ(f.console->lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(f.drain(f.connection_lost), c.lost ? 1u : 0u) << c.line;
    EXPECT_EQ(f.drain(f.gathering_done), 0u);
  }
}

// failed finds the loss queue full and is dropped, yet both states are printed. After draining,
// closed finds room again.
TEST(SessionEventHandler, ASecondLossWhileOneIsQueuedIsDroppedButStillPrinted) {
  HandlerFixture f;
  f.handler->on_connection_state_change(ConnectionState::disconnected);
  f.handler->on_connection_state_change(ConnectionState::failed);
  EXPECT_EQ(f.console->lines(),
            (std::vector<std::string>{"out: Connexion : disconnected", "out: Connexion : failed"}));
  EXPECT_EQ(f.drain(f.connection_lost), 1u);
  // Once taken, the next loss signals again.
  f.handler->on_connection_state_change(ConnectionState::closed);
  EXPECT_EQ(f.drain(f.connection_lost), 1u);
}

// Only complete sends a notice, and the second complete is dropped while the first waits.
// Gathering changes print nothing and leave the loss queue empty.
TEST(SessionEventHandler, OnlyCompleteGatheringSignalsAndOnlyOnceWhileQueued) {
  HandlerFixture f;
  for (auto state :
       {IceGatheringState::unspecified, IceGatheringState::new_, IceGatheringState::gathering}) {
    f.handler->on_ice_gathering_state_change(state);
  }
  EXPECT_EQ(f.drain(f.gathering_done), 0u);
  f.handler->on_ice_gathering_state_change(IceGatheringState::complete);
  f.handler->on_ice_gathering_state_change(IceGatheringState::complete);
  EXPECT_EQ(f.drain(f.gathering_done), 1u);
  EXPECT_TRUE(f.console->lines().empty());
  EXPECT_EQ(f.drain(f.connection_lost), 0u);
}

// With both receivers closed, the sends fail quietly. The connection line is still printed and
// nothing else is recorded.
TEST(SessionEventHandler, SignalsIntoClosedChannelsAreDroppedQuietly) {
  HandlerFixture f;
  f.gathering_done.close();
  f.connection_lost.close();
  f.handler->on_ice_gathering_state_change(IceGatheringState::complete);
  f.handler->on_connection_state_change(ConnectionState::failed);
  EXPECT_EQ(f.console->lines(), std::vector<std::string>{"out: Connexion : failed"});
}

// A channel handle whose release the test can see: it shares ownership with `owner`.
std::shared_ptr<webrtc::DataChannel> tracked_channel(const std::shared_ptr<int>& owner) {
  // The aliasing constructor shares owner's control block but stores a null pointer. No real
  // DataChannel is needed, and owner_before can tell which owner a handle came from.
  return std::shared_ptr<webrtc::DataChannel>(owner, nullptr);
}

TEST(SessionEventHandler, DataChannelsAreHandedOnInOrderAndReleasedWhenNobodyTakesThem) {
  HandlerFixture f;
  auto first = std::make_shared<int>(1);
  auto second = std::make_shared<int>(2);
  f.handler->on_data_channel(tracked_channel(first));
  f.handler->on_data_channel(tracked_channel(second));
  auto taken = f.data_channels.try_receive();
  ASSERT_TRUE(taken);
  // Neither handle orders before the other only when they share a control block, so the first
  // channel sent is the first received.
  EXPECT_FALSE(first.owner_before(*taken) || taken->owner_before(first));
  auto next = f.data_channels.try_receive();
  ASSERT_TRUE(next);
  EXPECT_FALSE(second.owner_before(*next) || next->owner_before(second));

  // With the acceptor gone the handle goes nowhere and is let go at once.
  f.data_channels.close();
  // After late.reset(), watch expires only if neither the handler nor the closed queue kept a copy
  // of the handle.
  auto late = std::make_shared<int>(3);
  std::weak_ptr<int> watch = late;
  f.handler->on_data_channel(tracked_channel(late));
  late.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(SessionEventHandler, ReleasingTheHandlerClosesItsChannels) {
  HandlerFixture f;
  f.handler->on_data_channel(tracked_channel(std::make_shared<int>(1)));
  // Destroying the handler drops its three senders. The queued channel is still received, then
  // receive reports the end, and the two notice queues report ended.
  f.handler.reset();
  // A channel handed over before the release still reaches the acceptor, then the end.
  EXPECT_TRUE(f.data_channels.receive().has_value());
  EXPECT_FALSE(f.data_channels.receive().has_value());
  EXPECT_TRUE(f.gathering_done.ended());
  EXPECT_TRUE(f.connection_lost.ended());
}

}  // namespace
}  // namespace qa
