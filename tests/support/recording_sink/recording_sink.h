#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "main/message_sink.h"

namespace qa::test {

struct SentMessage {
  bool binary = false;
  std::string text;                 // a text message
  std::vector<std::uint8_t> bytes;  // a binary message

  // The text message as JSON (null for a binary message or text that is not JSON).
  Json json() const;
};

// A sink that keeps every message it is given, in order. It can be told to fail from the n-th
// send on (counted from 0; a failed send is not kept) and to run a hook after each kept send.
class RecordingSink : public MessageSink {
 public:
  Status send_text(std::string_view text) override;
  Status send_binary(std::span<const std::uint8_t> bytes) override;
  bool ended() const override { return channel_ended.load(); }

  std::vector<SentMessage> sent;
  std::optional<size_t> fail_from;
  std::function<void(const SentMessage&)> after_send;
  // What ended() reports; another thread may set it, as a session's teardown would.
  std::atomic<bool> channel_ended{false};

  // The JSON of every text message, in order.
  std::vector<Json> texts() const;

 private:
  Status keep(SentMessage message);
  size_t attempts_ = 0;
};

}  // namespace qa::test
