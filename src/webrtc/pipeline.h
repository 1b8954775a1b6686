#pragma once

// Internal to src/webrtc: the pipeline of a PeerConnection before any media joins it.

#include <chrono>
#include <memory>

#include "core/error.h"

namespace qa::webrtc {

struct PeerCore;
struct PeerParts;

// Makes the pipeline and its webrtcbin from parts.config (bundling, jitter buffer, STUN, ICE kept
// to the host's IPv4 addresses), sets parts.pipeline, parts.webrtcbin and parts.rtpbin, and
// connects the callbacks that report to the core. The pipeline is left stopped.
Status build_pipeline(PeerParts& parts, const std::shared_ptr<PeerCore>& core);

// Takes the pipeline out of parts (pipeline, webrtcbin, rtpbin, transports), brings it to NULL
// and releases it, waiting `limit` at most. Stopping joins the pipeline's threads, and a thread
// that GLib queued but could not start (the process at its limit of threads) is waited on for
// good: so the stop runs on a thread of its own, which keeps the pipeline alive for as long as
// it takes. An error says what was left behind: a stop still under way, or, when no thread
// could start within the limit, a pipeline left running.
Status stop_pipeline(PeerParts& parts, std::chrono::milliseconds limit);

}  // namespace qa::webrtc
