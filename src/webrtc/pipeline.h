#pragma once

// Internal to src/webrtc: the pipeline of a PeerConnection before any media joins it.

#include <memory>

#include "core/error.h"

namespace qa::webrtc {

struct PeerCore;
struct PeerParts;

// Makes the pipeline and its webrtcbin from parts.config (bundling, jitter buffer, STUN, ICE kept
// to the host's IPv4 addresses), sets parts.pipeline, parts.webrtcbin and parts.rtpbin, and
// connects the callbacks that report to the core. The pipeline is left stopped.
Status build_pipeline(PeerParts& parts, const std::shared_ptr<PeerCore>& core);

}  // namespace qa::webrtc
