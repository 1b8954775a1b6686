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
  void TearDown() override {
    if (webrtcbin_) gst_element_set_state(webrtcbin_.get(), GST_STATE_NULL);
  }

  struct Channel {
    std::shared_ptr<DataChannelCore> core;
    std::unique_ptr<DataChannel> reader;
  };
  // With `texts`, the channel's texts are made whole from there, and it is agreed on `stream`.
  Channel open(const char* label, std::shared_ptr<TextPayloads> texts = nullptr, int stream = 0) {
    GstStructure* options = texts ? gst_structure_new("options", "negotiated", G_TYPE_BOOLEAN, TRUE,
                                                      "id", G_TYPE_INT, stream, nullptr)
                                  : nullptr;
    GstWebRTCDataChannel* raw = nullptr;
    g_signal_emit_by_name(webrtcbin_.get(), "create-data-channel", label, options, &raw);
    if (options != nullptr) gst_structure_free(options);
    GObjectPtr<GstWebRTCDataChannel> channel(raw);
    auto core = std::make_shared<DataChannelCore>(channel.get(), 65'536, texts, budget_);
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

// A text whose payload found no room where it was recorded cannot be made whole: its channel
// overflows rather than receive it cut at its NUL.
TEST_F(WaitingMessages, ATextWhoseRecordFoundNoRoomOverflowsItsChannel) {
  // webrtcbin takes a channel on a chosen stream once it is started.
  ASSERT_NE(gst_element_set_state(webrtcbin_.get(), GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
  auto texts = std::make_shared<TextPayloads>(budget_);
  Channel control = open("control", texts, 1);
  const std::string forged = std::string(R"({"t":"key","key":"a"})") + '\0' + "x";
  const char* cut = R"({"t":"key","key":"a"})";
  texts->record(1, forged);
  control.core->push_text(cut);
  auto whole = control.reader->next_event_for(0ms);
  ASSERT_TRUE(whole && whole->kind == Kind::message);
  EXPECT_EQ(whole->data, forged);
  whole.reset();

  // webrtcbin lags behind the decoder by more than the stream's share; the budget has room.
  const std::string chunk(60'000, 'c');
  const size_t fits = TextPayloads::kMaxHeldPerStream / (chunk.size() + kEventCost);
  for (size_t i = 0; i <= fits; ++i) texts->record(1, chunk);
  EXPECT_EQ(budget_->used(), 0u);
  control.core->push_text(chunk);
  expect_overflow(*control.reader);
  EXPECT_FALSE(control.reader->next_event_for(0ms));
}

}  // namespace
}  // namespace qa::webrtc
