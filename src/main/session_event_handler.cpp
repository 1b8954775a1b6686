/*
 * Forwards peer-connection events to the session with try_send only: gathering completion and
 * connection loss each become a Notice, and new data channels go to the acceptor's queue.
 */
#include "main/session_event_handler.h"

#include <fmt/format.h>

namespace qa {

void SessionEventHandler::on_ice_gathering_state_change(webrtc::IceGatheringState state) {
  // set_up blocks on this one Notice before reading the answer, so only the complete state sends
  // it.
  if (state == webrtc::IceGatheringState::complete) channels_.gathering_done.try_send(Notice{});
}

void SessionEventHandler::on_connection_state_change(webrtc::ConnectionState state) {
  console_->out(fmt::format("Connexion : {}", webrtc::connection_state_text(state)));
  if (webrtc::is_lost(state)) channels_.connection_lost.try_send(Notice{});
}

void SessionEventHandler::on_refusal(std::string_view why) {
  console_->err(fmt::format("Connexion : {}", why));
}

void SessionEventHandler::on_data_channel(std::shared_ptr<webrtc::DataChannel> channel) {
  channels_.data_channels.try_send(std::move(channel));
}

}  // namespace qa
