#pragma once

// Internal to src/webrtc: the elements that send a VideoTrack's H.264 to webrtcbin.

#include <cstdint>
#include <memory>
#include <optional>

#include "core/error.h"
#include "webrtc/gst_support.h"
#include "webrtc/offered_video.h"
#include "webrtc/video_track.h"

namespace qa::webrtc {

struct VideoTrackCore;

// Adds appsrc → rtph264pay → capssetter to the pipeline and links them to a new sink pad of
// webrtcbin, whose transceiver only sends.
Result<std::shared_ptr<VideoTrackCore>> add_video_sender(GstElement* pipeline,
                                                         GstElement* webrtcbin,
                                                         const VideoTrackInit& init);

// Tells the sender's transceiver which of the offer's formats to answer with; without one that
// fits, the transceiver sends nothing.
Status prefer_offered_video(VideoTrackCore& video, const std::optional<OfferedVideo>& offered);

}  // namespace qa::webrtc
