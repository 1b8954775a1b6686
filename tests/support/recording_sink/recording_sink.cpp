/*
 * Records outgoing messages for tests: both send methods build a SentMessage and pass it to keep.
 * keep counts every attempt, refuses from fail_from on, appends the message otherwise and then
 * runs after_send on the stored copy.
 */
#include "support/recording_sink/recording_sink.h"

namespace qa::test {

Json SentMessage::json() const {
  if (binary) return nullptr;
  // Parses without throwing; a discarded result marks text that is not JSON.
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return nullptr;
  return value;
}

Status RecordingSink::send_text(std::string_view text) {
  return keep(SentMessage{.binary = false, .text = std::string(text), .bytes = {}});
}

Status RecordingSink::send_binary(std::span<const std::uint8_t> bytes) {
  return keep(SentMessage{.binary = true, .text = {}, .bytes = {bytes.begin(), bytes.end()}});
}

std::vector<Json> RecordingSink::texts() const {
  std::vector<Json> out;
  for (const SentMessage& message : sent) {
    if (!message.binary) out.push_back(message.json());
  }
  return out;
}

Status RecordingSink::keep(SentMessage message) {
  // Failed attempts are counted too, so once failing starts every later send fails.
  const size_t attempt = attempts_++;
  if (fail_from && attempt >= *fail_from) return fail("canal fermé par le test");
  sent.push_back(std::move(message));
  if (after_send) after_send(sent.back());
  return {};
}

}  // namespace qa::test
