#pragma once

// Internal to src/webrtc: the few reads and edits of a session description that webrtcbin does
// not offer.

#include <optional>
#include <string>

#include "webrtc/gst_support.h"

namespace qa::webrtc {

// The first format of the first video m-line, when that m-line sends (sendonly or sendrecv,
// port not 0).
std::optional<uint8_t> first_sending_video_format(const GstSDPMessage& sdp);

// Names the stream and the track of every sending video m-line: webrtcbin names the track after
// its transceiver object and offers no way to choose it.
void set_video_msid(GstSDPMessage& sdp, const std::string& stream_id, const std::string& track_id);

std::string sdp_text(const GstSDPMessage& sdp);

}  // namespace qa::webrtc
