#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qa::webrtc {

enum class ConnectionState : uint8_t {
  unspecified = 0,
  new_ = 1,
  connecting = 2,
  connected = 3,
  disconnected = 4,
  failed = 5,
  closed = 6,
};

enum class IceGatheringState : uint8_t { unspecified = 0, new_ = 1, gathering = 2, complete = 3 };

// "Unspecified", "new", "connecting", "connected", "disconnected", "failed", "closed".
std::string_view connection_state_text(ConnectionState state);

// Disconnected, failed or closed: the peer is gone for this connection.
inline bool is_lost(ConnectionState state) {
  return static_cast<uint8_t>(state) > static_cast<uint8_t>(ConnectionState::connected);
}

class DataChannel;

// What a PeerConnection reports. The calls come one at a time from the connection's own event
// thread (never from a GStreamer thread) and must return promptly: record, queue, return.
class PeerEventHandler {
 public:
  virtual ~PeerEventHandler() = default;
  virtual void on_connection_state_change(ConnectionState) {}
  virtual void on_ice_gathering_state_change(IceGatheringState) {}
  // A channel that the remote peer opened.
  virtual void on_data_channel(std::shared_ptr<DataChannel>) {}
  // Why the connection is being ended on our side, in words for people (lower-case French); the
  // lost state follows.
  virtual void on_refusal(std::string_view /*why*/) {}
};

}  // namespace qa::webrtc
