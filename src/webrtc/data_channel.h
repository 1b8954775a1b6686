#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/queue.h"

namespace qa::webrtc {

struct DataChannelEvent {
  enum class Kind : uint8_t { open, message, closed };
  Kind kind = Kind::open;
  // For a message: sent as binary (true) or as text (false), and its bytes.
  bool binary = false;
  std::string data;
};

// The largest message the SCTP transport of webrtcbin carries.
inline constexpr size_t kMaxMessageSize = 65'536;

struct DataChannelCore;

// One SCTP data channel of a PeerConnection. Events arrive in order on a queue of their own
// (exactly one open event, then messages, then one closed event, then the end); read them from
// one thread. Sends may come from any thread; they wait while the channel holds the
// connection's write limit or more in its send buffer.
class DataChannel {
 public:
  explicit DataChannel(std::shared_ptr<DataChannelCore> core);
  ~DataChannel();
  DataChannel(const DataChannel&) = delete;
  DataChannel& operator=(const DataChannel&) = delete;

  const std::string& label() const;

  // The next event, waiting for it; nullopt once the channel will report nothing more.
  std::optional<DataChannelEvent> next_event();
  // As next_event, giving up after the timeout (nullopt then too; events_ended tells which).
  std::optional<DataChannelEvent> next_event_for(std::chrono::milliseconds timeout);
  bool events_ended() const;
  // Closed by either side or detached from its peer connection, even while events remain.
  bool closed() const;

  Status send_text(std::string_view text);
  Status send_binary(std::string_view bytes);

  // Bytes handed to the channel and not yet taken by the SCTP transport.
  size_t buffered_amount() const;
  // Waits until fewer than limit bytes are buffered; fails once the channel is closed.
  Status wait_buffered_below(size_t limit);

  void close();

 private:
  Status send(std::string_view bytes, bool binary);

  std::shared_ptr<DataChannelCore> core_;
  Receiver<DataChannelEvent> events_;
};

}  // namespace qa::webrtc
