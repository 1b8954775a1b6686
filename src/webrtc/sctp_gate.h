#pragma once

// Internal to src/webrtc: keeps a peer from opening data channels without end.

#include <gst/gst.h>

#include <memory>

namespace qa::webrtc {

struct PeerCore;

// Watches `pipeline` for webrtcbin's SCTP decoder and counts, ahead of it, the streams that the
// peer sends data on (SctpStreamCount, with the core's stream limit). From the packet that
// passes the limit on, every packet is dropped before the decoder makes a pad, a thread or a data
// channel for it, and the core hears of it once (PeerSignal::Kind::too_many_streams).
void guard_sctp_streams(GstElement* pipeline, const std::weak_ptr<PeerCore>& core);

}  // namespace qa::webrtc
