#pragma once

// Internal to src/webrtc: the whole payloads of the text messages that the peer sends.
//
// webrtcbin hands a text message to its "on-message-string" handlers as a C string, so a payload
// holding a NUL byte would reach us cut at that byte: `{"t":"move",…}` NUL `x` would read as a
// valid command. The payload is therefore also taken whole, with its length, where sctpdec
// delivers it to the channel, and matched to the C string when webrtcbin emits it.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

typedef struct _GstElement GstElement;

namespace qa::webrtc {

class TextPayloads {
 public:
  // SCTP payload protocol identifier of a non-empty text message (RFC 8831).
  static constexpr uint32_t kTextPpid = 51;

  // A text message of this stream, as sctpdec delivers it.
  void record(uint32_t stream, std::string payload);
  // A new channel on this stream: nothing recorded before belongs to it.
  void reset(uint32_t stream);
  // The payload of the text message that webrtcbin emits now as `text` on this stream: the
  // oldest recorded one, when its bytes up to the first NUL are `text`; else `text` as it is (a
  // message that was not seen whole, which holds no NUL then).
  std::string take(uint32_t stream, std::string_view text);

 private:
  std::mutex mutex_;
  std::map<uint32_t, std::deque<std::string>> pending_;
};

// Records the whole text payloads that reach the data channels of this webrtcbin, from the
// moment its SCTP transport appears.
void watch_text_payloads(GstElement* webrtcbin, const std::shared_ptr<TextPayloads>& texts);

}  // namespace qa::webrtc
