#pragma once

#include <memory>

#include "core/console.h"
#include "core/queue.h"
#include "webrtc/data_channel.h"
#include "webrtc/events.h"

namespace qa {

// A unit signal on the session's channels.
struct Notice {};

// The sending ends through which a session's peer connection reports to the session.
struct SessionChannels {
  Sender<Notice> gathering_done;                               // capacity 1
  Sender<Notice> connection_lost;                              // capacity 1
  Sender<std::shared_ptr<webrtc::DataChannel>> data_channels;  // unbounded
};

// Turns the peer connection's reports into the session's signals and prints each state change
// as "Connexion : {}" (and a refusal of ours on standard error, in the same form). Never waits: a
// signal that finds its channel full or closed is dropped, and a data channel that nobody will take
// any more is released. The peer connection holds the handler until it is closed; releasing it
// closes the three channels.
class SessionEventHandler : public webrtc::PeerEventHandler {
 public:
  explicit SessionEventHandler(SessionChannels channels,
                               std::shared_ptr<Console> console = std::make_shared<StdConsole>())
      : channels_(std::move(channels)), console_(std::move(console)) {}

  void on_ice_gathering_state_change(webrtc::IceGatheringState state) override;
  void on_connection_state_change(webrtc::ConnectionState state) override;
  void on_data_channel(std::shared_ptr<webrtc::DataChannel> channel) override;
  // "Connexion : {}" on standard error.
  void on_refusal(std::string_view why) override;

 private:
  SessionChannels channels_;
  std::shared_ptr<Console> console_;
};

}  // namespace qa
