#pragma once

// Internal to src/webrtc: how a vanished peer shows. webrtcbin never reports one: its connection
// and ICE states stay "connected", data channels stay open and rtpbin's own timeout comes after
// half a minute. Two signs come early: the DTLS transport closes when the peer closes cleanly, and
// the RTCP that a live peer sends every second or two stops when it dies.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "webrtc/events.h"
#include "webrtc/gst_support.h"

namespace qa::webrtc {

struct PeerCore;

using DtlsTransports = std::vector<GObjectPtr<GstWebRTCDTLSTransport>>;

int64_t steady_now_ns();

// Notes every RTCP packet from the peer in the core's last_rtcp_ns.
void watch_rtcp(GstElement* rtpbin, const std::weak_ptr<PeerCore>& core);

// Follows the state of the DTLS transports that webrtcbin has made so far (once both descriptions
// are set), adding those not yet in `watched`: each change posts a transport_state signal.
void watch_transports(GstElement* webrtcbin, DtlsTransports& watched,
                      const std::weak_ptr<PeerCore>& core);

// The loss the first closed or failed transport shows, if any.
std::optional<ConnectionState> transport_loss(const DtlsTransports& transports);

// A peer that vanishes before its first RTCP packet reaches us (a loaded machine showed it within
// 40 ms of connecting) must fall silent too: the silence counts from the connection until a
// packet comes. A live peer sends its first one within a few hundred milliseconds.
void start_silence_clock(PeerCore& core);

// Whether the peer has been silent longer than limit since its last RTCP packet (or the
// connection).
bool rtcp_silence_exceeded(const PeerCore& core, std::chrono::milliseconds limit);

}  // namespace qa::webrtc
