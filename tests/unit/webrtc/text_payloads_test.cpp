#include "webrtc/text_payloads.h"

#include <gtest/gtest.h>

#include <string>

namespace qa::webrtc {
namespace {

using namespace std::string_literals;

TEST(TextPayloads, AMessageCutAtItsNulIsMadeWholeAgain) {
  TextPayloads texts;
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
}

TEST(TextPayloads, OutOfStepOrResetNeverAttachesAnotherMessagesBytes) {
  TextPayloads texts;
  texts.record(2, "dropped"s + '\0' + "by webrtcbin");
  texts.record(2, "next");
  // The first was never emitted: nothing recorded is trusted any more.
  EXPECT_EQ(texts.take(2, "next"), "next");
  EXPECT_EQ(texts.take(2, "later"), "later");
  // A new channel on a used stream starts afresh.
  texts.record(4, "old"s + '\0');
  texts.reset(4);
  EXPECT_EQ(texts.take(4, "old"), "old");
}

}  // namespace
}  // namespace qa::webrtc
