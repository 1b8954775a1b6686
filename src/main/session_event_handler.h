#pragma once

#include <memory>

#include "core/queue.h"
#include "webrtc/data_channel.h"
#include "webrtc/events.h"

namespace qa {

// A unit signal on the session's channels.
struct Notice {};

// The sending ends through which a session's peer connection reports to the session.
struct SessionChannels {
  Sender<Notice> gathering_done;     // capacity 1
  Sender<Notice> connection_lost;    // capacity 1
  Sender<std::shared_ptr<webrtc::DataChannel>> data_channels;  // unbounded
};

// Turns the peer connection's reports into the session's signals. Never waits: a signal that finds
// its channel full or closed is dropped.
class SessionEventHandler : public webrtc::PeerEventHandler {
 public:
  explicit SessionEventHandler(SessionChannels channels) : channels_(std::move(channels)) {}

  void on_ice_gathering_state_change(webrtc::IceGatheringState state) override;
  void on_connection_state_change(webrtc::ConnectionState state) override;
  void on_data_channel(std::shared_ptr<webrtc::DataChannel> channel) override;

 private:
  SessionChannels channels_;
};

}  // namespace qa
