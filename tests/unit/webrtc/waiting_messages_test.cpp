// What a console's messages may hold while they wait to be read: a count per channel and bytes
// for all the channels of a connection, and what happens to a channel past either bound.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "webrtc/data_channel.h"
#include "webrtc/data_channel_core.h"

namespace qa::webrtc {
namespace {

using namespace std::chrono_literals;
using Kind = DataChannelEvent::Kind;

// Channels of one connection that is never negotiated: the messages are pushed as GStreamer's
// callbacks push them.
class WaitingMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ensure_gstreamer());
    auto made = make_element("webrtcbin");
    ASSERT_TRUE(made) << made.error().long_form();
    webrtcbin_ = std::move(*made);
  }

  struct Channel {
    std::shared_ptr<DataChannelCore> core;
    std::unique_ptr<DataChannel> reader;
  };
  Channel open(const char* label) {
    GstWebRTCDataChannel* raw = nullptr;
    g_signal_emit_by_name(webrtcbin_.get(), "create-data-channel", label, nullptr, &raw);
    GObjectPtr<GstWebRTCDataChannel> channel(raw);
    auto core = std::make_shared<DataChannelCore>(channel.get(), 65'536, nullptr, budget_);
    return {core, std::make_unique<DataChannel>(core)};
  }

  static void expect_overflow(DataChannel& reader) {
    auto event = reader.next_event_for(0ms);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, Kind::overflowed);
    EXPECT_EQ(event->data, overflow_reason());
    EXPECT_EQ(overflow_reason(), "trop de messages en attente (4096 messages ou 16 Mio au plus)");
  }

  GObjectPtr<GstElement> webrtcbin_;
  std::shared_ptr<ByteBudget> budget_ = std::make_shared<ByteBudget>(kMaxWaitingBytes);
};

TEST_F(WaitingMessages, TheConnectionsChannelsShareOneBudgetAndAChannelPastItClosesEmpty) {
  Channel files = open("files");
  Channel control = open("control");
  const std::string chunk(60'000, 'b');
  const size_t cost = chunk.size() + kEventCost;

  // Read as it comes, an upload goes on for far longer than the budget holds.
  for (size_t i = 0; i < 3 * kMaxWaitingBytes / cost; ++i) {
    files.core->push_message(true, chunk);
    auto event = files.reader->next_event_for(0ms);
    ASSERT_TRUE(event && event->kind == Kind::message && event->data == chunk) << i;
  }
  EXPECT_EQ(budget_->used(), 0u);

  // Unread, "files" takes what the budget holds; "control", read at once, then finds no room.
  const size_t fits = kMaxWaitingBytes / cost;
  for (size_t i = 0; i < fits; ++i) files.core->push_message(true, chunk);
  EXPECT_EQ(budget_->used(), fits * cost);
  control.core->push_message(false, chunk);
  expect_overflow(*control.reader);
  EXPECT_FALSE(control.reader->next_event_for(0ms)) << "nothing after the overflow";
  control.core->push_message(false, "later");
  EXPECT_FALSE(control.reader->next_event_for(0ms)) << "a message after the overflow is dropped";

  // The next message overflows "files" too: reported before what waits, which is dropped and
  // gives its bytes back; the channel sends nothing more.
  files.core->push_message(true, chunk);
  files.core->push_message(true, chunk);
  EXPECT_EQ(budget_->used(), fits * cost);
  expect_overflow(*files.reader);
  EXPECT_EQ(budget_->used(), 0u);
  EXPECT_FALSE(files.reader->next_event_for(0ms));
  auto sent = files.reader->send_binary("x");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message(), overflow_reason());

  // The other channels of the connection have their room back.
  Channel later = open("files");
  later.core->push_message(true, chunk);
  auto event = later.reader->next_event_for(0ms);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, Kind::message);
}

TEST_F(WaitingMessages, AChannelHoldsAtMostItsCountOfMessagesHoweverSmall) {
  Channel control = open("control");
  control.core->push_open();
  for (size_t i = 1; i < kMaxWaitingMessages; ++i) control.core->push_message(false, "{}");
  EXPECT_EQ(budget_->used(), (kMaxWaitingMessages - 1) * (2 + kEventCost));
  control.core->push_message(false, "{}");
  expect_overflow(*control.reader);
  EXPECT_EQ(budget_->used(), 0u);
}

}  // namespace
}  // namespace qa::webrtc
