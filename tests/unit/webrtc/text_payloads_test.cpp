#include "webrtc/text_payloads.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qa::webrtc {
namespace {

using namespace std::string_literals;

// The payloads of one connection, with the budget its channels' queues share.
struct Connection {
  std::shared_ptr<ByteBudget> budget = std::make_shared<ByteBudget>(kMaxWaitingBytes);
  TextPayloads texts{budget};
};

TEST(TextPayloads, AMessageCutAtItsNulIsMadeWholeAgain) {
  Connection connection;
  TextPayloads& texts = connection.texts;
  const std::string forged = R"({"t":"move","x":0.5,"y":0.5})"s + '\0' + "x";
  texts.record(1, forged);
  texts.record(1, "plain");
  texts.record(3, "other stream");
  // webrtcbin emits each one as a C string, in the order of the stream.
  EXPECT_EQ(texts.take(1, R"({"t":"move","x":0.5,"y":0.5})"), forged);
  EXPECT_EQ(texts.take(1, "plain"), "plain");
  EXPECT_EQ(texts.take(3, "other stream"), "other stream");
  // A NUL first: the C string is empty, the payload is not.
  texts.record(1, "\0tail"s);
  EXPECT_EQ(texts.take(1, ""), "\0tail"s);
  EXPECT_EQ(connection.budget->used(), 0u) << "what was taken gave its share back";
}

TEST(TextPayloads, OutOfStepOrResetNeverAttachesAnotherMessagesBytes) {
  Connection connection;
  TextPayloads& texts = connection.texts;
  texts.record(2, "dropped"s + '\0' + "by webrtcbin");
  texts.record(2, "next");
  // The first was never emitted: nothing recorded is trusted any more.
  EXPECT_EQ(texts.take(2, "next"), "next");
  EXPECT_EQ(texts.take(2, "later"), "later");
  // A new channel on a used stream starts afresh.
  texts.record(4, "old"s + '\0');
  texts.reset(4);
  EXPECT_EQ(texts.take(4, "old"), "old");
  EXPECT_EQ(connection.budget->used(), 0u);
}

// A console pours texts on a channel agreed out of band, which webrtcbin never announces: nothing
// takes them.
TEST(TextPayloads, AStreamNobodyTakesHoldsAtMostItsShareAndTheOthersKeepWorking) {
  Connection connection;
  TextPayloads& texts = connection.texts;
  const std::string forged = R"({"t":"key","key":"a"})"s + '\0' + "x";
  texts.record(1, forged);
  const size_t control_share = forged.size() + kEventCost;

  const std::string poured(60'000, 'a');
  size_t peak = 0;
  for (int i = 0; i < 3'000; ++i) {
    texts.record(40, poured);
    peak = std::max(peak, connection.budget->used());
  }
  EXPECT_LE(peak, control_share + TextPayloads::kMaxHeldPerStream);
  EXPECT_EQ(connection.budget->used(), control_share) << "the unread stream holds nothing more";
  EXPECT_EQ(texts.take(40, poured), std::nullopt) << "its texts are no longer vouched for";

  // The announced channel still gets its message whole, and the next ones too.
  EXPECT_EQ(texts.take(1, R"({"t":"key","key":"a"})"), forged);
  texts.record(1, forged);
  EXPECT_EQ(texts.take(1, R"({"t":"key","key":"a"})"), forged);
  EXPECT_EQ(connection.budget->used(), 0u);
}

TEST(TextPayloads, AStreamWhoseTextFindsTheBudgetFullIsDroppedWhole) {
  Connection connection;
  TextPayloads& texts = connection.texts;
  texts.record(1, "first");
  // Unread streams, each within its share, fill the connection's budget.
  const std::string chunk(60'000, 'c');
  const size_t cost = chunk.size() + kEventCost;
  auto room = [&] { return connection.budget->limit() - connection.budget->used(); };
  for (uint32_t stream = 10; room() >= cost; stream += 2) {
    for (int i = 0; i < 40 && room() >= cost; ++i) texts.record(stream, chunk);
  }
  const size_t full = connection.budget->used();
  texts.record(1, chunk);
  // The text that found no room takes its stream's earlier ones with it: a channel on it
  // overflows rather than receive a later text, or a text without its payload.
  EXPECT_EQ(connection.budget->used(), full - (5 + kEventCost));
  EXPECT_EQ(texts.take(1, "first"), std::nullopt);
  texts.record(1, "later");
  EXPECT_EQ(texts.take(1, "later"), std::nullopt);
}

}  // namespace
}  // namespace qa::webrtc
