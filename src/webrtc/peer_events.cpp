/*
 * Turns webrtcbin's signals and the pipeline bus's errors into PeerSignal messages and handles
 * them on the connection's event thread. The GStreamer callbacks hold only weak references to
 * PeerCore and just post a signal. run_events receives signals with a 250 ms tick, lets handle
 * read webrtcbin's states and call the handler, and checks RTCP silence on each pass. report drops
 * repeated states and stops at the first loss, so the handler hears each change once.
 */
#include "webrtc/peer_events.h"

#include <fmt/format.h>

#include "webrtc/liveness.h"
#include "webrtc/peer_parts.h"

namespace qa::webrtc {

namespace {

// The longest wait for a signal, so RTCP silence is still checked about four times a second when
// nothing arrives.
constexpr auto kEventTick = std::chrono::milliseconds(250);

ConnectionState from_gst(GstWebRTCPeerConnectionState state) {
  switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
      return ConnectionState::new_;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
      return ConnectionState::connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      return ConnectionState::connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      return ConnectionState::disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      return ConnectionState::failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      return ConnectionState::closed;
  }
  // Values outside the listed cases map to unspecified.
  return ConnectionState::unspecified;
}

IceGatheringState from_gst(GstWebRTCICEGatheringState state) {
  switch (state) {
    case GST_WEBRTC_ICE_GATHERING_STATE_NEW:
      return IceGatheringState::new_;
    case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING:
      return IceGatheringState::gathering;
    case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE:
      return IceGatheringState::complete;
  }
  return IceGatheringState::unspecified;
}

// --- GStreamer callbacks: record and queue only. Reading a webrtcbin property here can
// deadlock, so the event thread reads the new states.

void on_connection_state_notify(GstElement*, GParamSpec*, gpointer user_data) {
  if (auto core = lock_target<PeerCore>(user_data)) {
    core->post({PeerSignal::Kind::connection_state, {}, {}, {}});
  }
}

void on_gathering_state_notify(GstElement*, GParamSpec*, gpointer user_data) {
  if (auto core = lock_target<PeerCore>(user_data)) {
    core->post({PeerSignal::Kind::gathering_state, {}, {}, {}});
  }
}

// The channel is registered under channels_mutex after a check of closed. Once close() has swapped
// out the list, a late channel is dropped instead of escaping the goodbye and detach that close()
// performs.
void on_data_channel(GstElement*, GstWebRTCDataChannel* channel, gpointer user_data) {
  auto core = lock_target<PeerCore>(user_data);
  if (!core) return;
  auto channel_core =
      std::make_shared<DataChannelCore>(channel, core->write_limit, core->texts, core->waiting);
  channel_core->connect_signals();
  // A channel the peer opened is open by the time webrtcbin announces it.
  channel_core->push_open();
  {
    std::lock_guard lock(core->channels_mutex);
    if (core->closed) return;
    core->channels.push_back(channel_core);
  }
  core->post({PeerSignal::Kind::data_channel, std::move(channel_core), {}, {}});
}

// A sync handler, so it runs on whichever thread posted the message. Only errors are forwarded,
// along with a reference to their source, so that handle_error can compare that source with the
// video elements.
GstBusSyncReply on_bus_message(GstBus*, GstMessage* message, gpointer user_data) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    if (auto core = lock_target<PeerCore>(user_data)) {
      GError* raw_error = nullptr;
      gst_message_parse_error(message, &raw_error, nullptr);
      GErrorPtr error(raw_error);
      GstObject* source = GST_MESSAGE_SRC(message);
      GObjectPtr<GstObject> source_ref = retain(source);
      GCharPtr name(source != nullptr ? gst_object_get_name(source) : nullptr);
      core->post({PeerSignal::Kind::bus_error,
                  {},
                  std::move(source_ref),
                  fmt::format("{}: {}", name ? name.get() : "?",
                              error ? error->message : "unknown error")});
    }
  }
  // Dropping a message is the handler's to finish: GStreamer leaves its reference to us.
  gst_message_unref(message);
  // Every message is dropped, so nothing goes on to the bus's queue.
  return GST_BUS_DROP;
}

}  // namespace

void listen_to_peer(GstElement* pipeline, GstElement* webrtcbin,
                    const std::weak_ptr<PeerCore>& core) {
  connect_weak(webrtcbin, "notify::connection-state", G_CALLBACK(on_connection_state_notify), core);
  connect_weak(webrtcbin, "notify::ice-gathering-state", G_CALLBACK(on_gathering_state_notify),
               core);
  connect_weak(webrtcbin, "on-data-channel", G_CALLBACK(on_data_channel), core);
  GObjectPtr<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline)));
  // The bus keeps a heap copy of the weak pointer and deletes it through the destroy notify when
  // the handler is replaced.
  gst_bus_set_sync_handler(bus.get(), on_bus_message, new std::weak_ptr<PeerCore>(core),
                           [](gpointer p) { delete static_cast<std::weak_ptr<PeerCore>*>(p); });
}

void stop_listening_to_bus(GstElement* pipeline) {
  GObjectPtr<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline)));
  // Replacing the handler with null frees that copy of the weak pointer.
  gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
}

void PeerConnection::report(ConnectionState state) {
  PeerParts& parts = *parts_;
  // After a loss the session is over for us: later states would only repeat it.
  if (parts.lost_reported || state == parts.reported_state) return;
  parts.reported_state = state;
  parts.lost_reported = is_lost(state);
  // Entering connected starts the silence clock that run_events checks.
  if (state == ConnectionState::connected) start_silence_clock(*core_);
  parts.handler->on_connection_state_change(state);
}

void PeerConnection::handle(PeerSignal& signal) {
  PeerParts& parts = *parts_;
  switch (signal.kind) {
    case PeerSignal::Kind::wake:
      break;
    case PeerSignal::Kind::connection_state: {
      GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
      // The state read now may be newer than the notification that posted this signal; report
      // drops it if it is unchanged.
      g_object_get(parts.webrtcbin.get(), "connection-state", &state, nullptr);
      report(from_gst(state));
      break;
    }
    case PeerSignal::Kind::gathering_state: {
      GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
      g_object_get(parts.webrtcbin.get(), "ice-gathering-state", &state, nullptr);
      IceGatheringState gathering = from_gst(state);
      if (gathering != parts.reported_gathering) {
        parts.reported_gathering = gathering;
        parts.handler->on_ice_gathering_state_change(gathering);
      }
      break;
    }
    case PeerSignal::Kind::transport_state:
      // transport_loss judges the watched transports, and only a loss it names is reported.
      if (auto loss = transport_loss(parts.transports)) report(*loss);
      break;
    case PeerSignal::Kind::data_channel:
      signal.channel->configure_from_our_thread();
      parts.handler->on_data_channel(std::make_shared<DataChannel>(std::move(signal.channel)));
      break;
    case PeerSignal::Kind::bus_error:
      handle_error(signal);
      break;
    case PeerSignal::Kind::too_many_streams:
      // The peer's packets go no further (sctp_gate.h): for us the connection is over.
      if (!parts.lost_reported) {
        parts.handler->on_refusal(
            fmt::format("trop de canaux ouverts ({} au plus)", parts.config.max_data_streams));
      }
      report(ConnectionState::failed);
      break;
  }
}

void PeerConnection::handle_error(const PeerSignal& signal) {
  PeerParts& parts = *parts_;
  // Errors from the three video-sending elements are kept as the video track's first failure and
  // leave the connection state unchanged. Any other element's error ends the session.
  if (parts.video) {
    GstObject* source = signal.source.get();
    if (source == GST_OBJECT(parts.video->appsrc.get()) ||
        source == GST_OBJECT(parts.video->payloader.get()) ||
        source == GST_OBJECT(parts.video->caps_setter.get())) {
      std::lock_guard lock(parts.video->mutex);
      if (!parts.video->failure) parts.video->failure = signal.text;
      return;
    }
  }
  // The transport's elements fail when the peer goes away (sctpenc cannot write any more): the
  // end of the session rather than a fault of ours.
  if (parts.reported_state == ConnectionState::connected) {
    report(ConnectionState::disconnected);
  } else {
    report(ConnectionState::failed);
  }
}

void PeerConnection::run_events() {
  PeerParts& parts = *parts_;
  while (!parts.stopping.load()) {
    std::optional<PeerSignal> signal = parts.signals.receive_for(kEventTick);
    // stopping is checked again after the wait, so the wake signal that close() posts is not
    // handled once the stop has begun.
    if (parts.stopping.load()) break;
    if (signal) handle(*signal);
    // Silence is checked on every pass, including timeouts, but only until a loss has been
    // reported.
    if (!parts.lost_reported && rtcp_silence_exceeded(*core_, parts.config.rtcp_silence_limit)) {
      report(ConnectionState::disconnected);
    }
  }
}

}  // namespace qa::webrtc
