#pragma once

// Internal to src/webrtc: what webrtcbin and the pipeline's bus tell a PeerConnection. Their
// callbacks run on GStreamer's threads, often with webrtcbin's lock held: they only record and
// queue a PeerSignal, which the connection's event thread handles.

#include <memory>

#include "webrtc/gst_support.h"

namespace qa::webrtc {

struct PeerCore;

// State changes, data channels the peer opens, and the bus's errors.
void listen_to_peer(GstElement* pipeline, GstElement* webrtcbin,
                    const std::weak_ptr<PeerCore>& core);

// Stops the bus's errors from reaching the core; for the pipeline's end.
void stop_listening_to_bus(GstElement* pipeline);

}  // namespace qa::webrtc
