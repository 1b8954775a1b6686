#pragma once

// Internal to src/webrtc: the whole payloads of the text messages that the peer sends.
//
// webrtcbin hands a text message to its "on-message-string" handlers as a C string, so a payload
// holding a NUL byte would reach us cut at that byte: `{"t":"move",…}` NUL `x` would read as a
// valid command. The payload is therefore also taken whole, with its length, where sctpdec
// delivers it to the channel, and matched to the C string when webrtcbin emits it.
//
// Payloads are recorded for every stream the peer sends on, before anyone knows whether a channel
// of ours will read it: a channel agreed out of band ("negotiated") is never announced, and
// nothing ever takes its texts. What is recorded therefore holds a share of the connection's
// budget, like a message waiting in a channel's queue, and a stream may hold no more than
// kMaxHeldPerStream of it, so that one unread stream leaves the announced channels their room.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/byte_budget.h"
#include "webrtc/data_channel.h"

typedef struct _GstElement GstElement;

namespace qa::webrtc {

class TextPayloads {
 public:
  // SCTP payload protocol identifier of a non-empty text message (RFC 8831).
  static constexpr uint32_t kTextPpid = 51;
  // What the records of one stream may hold of the budget, each counting kEventCost more than
  // its payload. An announced channel's records only wait for webrtcbin's own thread to emit
  // them, a few messages at most.
  static constexpr size_t kMaxHeldPerStream = kMaxWaitingBytes / 4;

  // `budget`: the connection's, shared with its channels' queues.
  explicit TextPayloads(std::shared_ptr<ByteBudget> budget);

  // A text message of this stream, as sctpdec delivers it. When it finds no room (in the budget
  // or in the stream's share), the stream holds nothing more: what it holds is dropped, and so is
  // every later message of it.
  void record(uint32_t stream, std::string payload);
  // A new channel on this stream: nothing recorded before belongs to it.
  void reset(uint32_t stream);
  // The payload of the text message that webrtcbin emits now as `text` on this stream: the
  // oldest recorded one, when its bytes up to the first NUL are `text`; else `text` as it is (a
  // message that was not seen whole, which holds no NUL then). Nullopt when the stream's
  // messages were dropped: the text cannot be vouched for, and its channel has overflowed.
  std::optional<std::string> take(uint32_t stream, std::string_view text);

 private:
  struct Record {
    std::string payload;
    BudgetShare share;
  };
  struct Stream {
    std::deque<Record> records;
    size_t bytes = 0;  // their shares together
    bool dropped = false;
  };

  const std::shared_ptr<ByteBudget> budget_;
  std::mutex mutex_;
  std::map<uint32_t, Stream> streams_;  // guarded by mutex_
};

// Records the whole text payloads that reach the data channels of this webrtcbin, from the
// moment its SCTP transport appears.
void watch_text_payloads(GstElement* webrtcbin, const std::shared_ptr<TextPayloads>& texts);

}  // namespace qa::webrtc
