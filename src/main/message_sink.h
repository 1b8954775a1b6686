#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"
#include "core/json_writer.h"

namespace qa {

// Where the handling of one data channel sends its messages. Each send returns once the channel
// has taken the message; while the channel's own send buffer holds the write limit or more (one
// limit for every channel of the connection, each counted alone), the send waits first, so a
// download keeps at most one chunk in hand. A failure is the channel's error for that send, after
// which nothing more is sent on it.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual Status send_text(std::string_view text) = 0;
  virtual Status send_binary(std::span<const std::uint8_t> bytes) = 0;
  // Whether the channel has ended (closed by either side, or its session torn down): nothing
  // sent reaches the technician any more, and work done for it may stop.
  virtual bool ended() const = 0;
};

// The one way a JSON message goes out on a data channel: compact, members in ascending byte order
// of their keys, as one text message.
Status send_json(MessageSink& sink, const Json& value);

}  // namespace qa
