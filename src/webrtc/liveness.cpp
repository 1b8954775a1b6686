/*
 * Spots a peer that has gone while webrtcbin still says connected. Each DTLS transport state
 * change posts a signal for the event thread, which reads every transport with transport_loss, and
 * each RTCP packet stamps last_rtcp_ns with the steady clock, which rtcp_silence_exceeded compares
 * against a limit. watch_transports may run again as webrtcbin makes more transports; it adds only
 * those not yet watched.
 */
#include "webrtc/liveness.h"

#include "webrtc/peer_parts.h"

namespace qa::webrtc {

namespace {

// GStreamer callbacks: record and queue only. Reading a transport's state here can deadlock, so
// the event thread reads it.

void on_transport_state_notify(GObject*, GParamSpec*, gpointer user_data) {
  // The notification carries no state: it only asks the event thread to read the transports.
  if (auto core = lock_target<PeerCore>(user_data)) {
    core->post({PeerSignal::Kind::transport_state, {}, {}, {}});
  }
}

void on_ssrc_active(GstElement*, guint, guint, gpointer user_data) {
  // Stored unconditionally, so a packet that comes before start_silence_clock also starts the
  // clock.
  if (auto core = lock_target<PeerCore>(user_data)) core->last_rtcp_ns.store(steady_now_ns());
}

}  // namespace

int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void watch_rtcp(GstElement* rtpbin, const std::weak_ptr<PeerCore>& core) {
  // rtpbin emits on-ssrc-active for every RTCP packet it receives.
  connect_weak(rtpbin, "on-ssrc-active", G_CALLBACK(on_ssrc_active), core);
}

void watch_transports(GstElement* webrtcbin, DtlsTransports& watched,
                      const std::weak_ptr<PeerCore>& core) {
  DtlsTransports found;
  auto keep = [&](GstWebRTCDTLSTransport* transport) {
    // Each transport read through g_object_get comes with a reference; owning it first releases a
    // duplicate on return.
    GObjectPtr<GstWebRTCDTLSTransport> owned(transport);
    if (!owned) return;
    // A transport shared by sender, receiver or the SCTP side is watched only once.
    for (const auto& known : watched) {
      if (known.get() == owned.get()) return;
    }
    for (const auto& known : found) {
      if (known.get() == owned.get()) return;
    }
    found.push_back(std::move(owned));
  };

  GArray* raw_transceivers = nullptr;
  g_signal_emit_by_name(webrtcbin, "get-transceivers", &raw_transceivers);
  if (raw_transceivers != nullptr) {
    for (guint i = 0; i < raw_transceivers->len; ++i) {
      auto* transceiver = g_array_index(raw_transceivers, GstWebRTCRTPTransceiver*, i);
      GstWebRTCRTPSender* sender = nullptr;
      GstWebRTCRTPReceiver* receiver = nullptr;
      g_object_get(transceiver, "sender", &sender, "receiver", &receiver, nullptr);
      GObjectPtr<GstWebRTCRTPSender> owned_sender(sender);
      GObjectPtr<GstWebRTCRTPReceiver> owned_receiver(receiver);
      GstWebRTCDTLSTransport* transport = nullptr;
      if (sender != nullptr) {
        g_object_get(sender, "transport", &transport, nullptr);
        keep(transport);
      }
      if (receiver != nullptr) {
        transport = nullptr;
        g_object_get(receiver, "transport", &transport, nullptr);
        keep(transport);
      }
    }
    g_array_unref(raw_transceivers);
  }
  GObject* raw_sctp = nullptr;
  g_object_get(webrtcbin, "sctp-transport", &raw_sctp, nullptr);
  GObjectPtr<GObject> sctp(raw_sctp);
  if (sctp) {
    GstWebRTCDTLSTransport* transport = nullptr;
    g_object_get(sctp.get(), "transport", &transport, nullptr);
    keep(transport);
  }

  // Signals are connected only to transports new to watched, which then keeps each one referenced.
  for (auto& transport : found) {
    connect_weak(transport.get(), "notify::state", G_CALLBACK(on_transport_state_notify), core);
    watched.push_back(std::move(transport));
  }
}

std::optional<ConnectionState> transport_loss(const DtlsTransports& transports) {
  for (const auto& transport : transports) {
    // Starting from NEW makes an unread state count as no loss; the first closed or failed
    // transport, in watched order, decides.
    GstWebRTCDTLSTransportState state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
    g_object_get(transport.get(), "state", &state, nullptr);
    // webrtcbin keeps saying "connected" after the peer closes; its DTLS transport does not.
    if (state == GST_WEBRTC_DTLS_TRANSPORT_STATE_CLOSED) return ConnectionState::disconnected;
    if (state == GST_WEBRTC_DTLS_TRANSPORT_STATE_FAILED) return ConnectionState::failed;
  }
  return std::nullopt;
}

void start_silence_clock(PeerCore& core) {
  int64_t none = -1;
  // Sets the start only while last_rtcp_ns is still -1, so a packet already noted, or an earlier
  // call, is not overwritten.
  core.last_rtcp_ns.compare_exchange_strong(none, steady_now_ns());
}

bool rtcp_silence_exceeded(const PeerCore& core, std::chrono::milliseconds limit) {
  int64_t last_rtcp = core.last_rtcp_ns.load();
  // A negative stamp means no clock yet, so no silence; with a 3000 ms limit and the last packet
  // 3.2 s ago, this gives true.
  return last_rtcp >= 0 && steady_now_ns() - last_rtcp > std::chrono::nanoseconds(limit).count();
}

}  // namespace qa::webrtc
