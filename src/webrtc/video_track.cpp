#include "webrtc/video_track.h"

#include <fmt/format.h>
#include <gst/app/gstappsrc.h>

#include "webrtc/media_cores.h"

namespace qa::webrtc {

VideoTrack::VideoTrack(std::shared_ptr<VideoTrackCore> core) : core_(std::move(core)) {}

VideoTrack::~VideoTrack() = default;

uint32_t VideoTrack::ssrc() const {
  return core_->ssrc;
}

Status VideoTrack::write_sample(std::span<const uint8_t> annex_b,
                                std::chrono::nanoseconds duration) {
  std::lock_guard lock(core_->mutex);
  if (core_->closed) return fail("video track closed");
  if (core_->failure) return fail(fmt::format("video stream failed: {}", *core_->failure));
  // A buffer that reached webrtcbin before the payload type is known would fix the wrong one.
  if (!core_->payload_type) return fail("video track not negotiated yet");

  GstBuffer* buffer = gst_buffer_new_memdup(annex_b.data(), annex_b.size());
  GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(duration.count());
  // appsrc stamps the buffer with the running time of its arrival (do-timestamp).
  GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(core_->appsrc.get()), buffer);
  if (flow != GST_FLOW_OK) {
    return fail(fmt::format("video write failed: {}", gst_flow_get_name(flow)));
  }
  return {};
}

bool VideoTrack::take_key_frame_request() {
  return core_->key_frame_requested.exchange(false);
}

}  // namespace qa::webrtc
