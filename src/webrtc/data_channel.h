#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/byte_budget.h"
#include "core/error.h"
#include "core/queue.h"

namespace qa::webrtc {

struct DataChannelEvent {
  // overflowed: the peer sent more than may wait to be read; the channel is closed and its
  // messages still waiting are dropped. Nothing follows it.
  enum class Kind : uint8_t { open, message, closed, overflowed };
  Kind kind = Kind::open;
  // For a message: sent as binary (true) or as text (false), and its bytes. For overflowed: the
  // reason, a line for the technician.
  bool binary = false;
  std::string data;
  // What a waiting message holds of the connection's budget, given back once it is handled.
  BudgetShare charge;
};

// The largest message the SCTP transport of webrtcbin carries.
inline constexpr size_t kMaxMessageSize = 65'536;

// The peer may send messages faster than the agent handles them (a long download holds up its
// channel; text is typed slowly), and GStreamer takes them all without holding the peer back. What
// waits to be read is therefore bounded: by messages in each channel, and by bytes in all the
// channels of a connection together (each message counting kEventCost more than its bytes). A
// message past either bound overflows its channel. Both sit far above real use: a technician's
// clicks and keys, an upload's 16,000-byte chunks as fast as the disk takes them.
inline constexpr size_t kMaxWaitingMessages = 4096;
inline constexpr size_t kMaxWaitingBytes = 16 * 1024 * 1024;
inline constexpr size_t kEventCost = 256;

// The reason an overflowed channel gives: "trop de messages en attente (…)".
std::string overflow_reason();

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

  // The next event, waiting for it; nullopt once the channel will report nothing more. An
  // overflow is reported at once, before the messages that wait (which are dropped).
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
  // Waits until fewer than limit bytes are buffered; fails once the channel is closed or has
  // overflowed.
  Status wait_buffered_below(size_t limit);

  void close();

 private:
  Status send(std::string_view bytes, bool binary);
  // The overflow event once the channel has overflowed (closing it and dropping what waits).
  std::optional<DataChannelEvent> take_overflow();
  // A received event as the reader sees it: the overflow marker becomes the overflow, once.
  std::optional<DataChannelEvent> reported(std::optional<DataChannelEvent> event);

  std::shared_ptr<DataChannelCore> core_;
  Receiver<DataChannelEvent> events_;
};

}  // namespace qa::webrtc
