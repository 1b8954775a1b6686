/*
 * Reads the depayloaded H.264 from the appsink that add_video_receiver set up, and the payload
 * type that on_pad_added stored in the shared core.
 */
#include "webrtc/offering/video_receiver.h"

#include <gst/app/gstappsink.h>

#include "webrtc/media_cores.h"

namespace qa::webrtc {

VideoReceiver::VideoReceiver(std::shared_ptr<VideoReceiverCore> core) : core_(std::move(core)) {}

VideoReceiver::~VideoReceiver() = default;

std::optional<std::vector<uint8_t>> VideoReceiver::next_access_unit(
    std::chrono::milliseconds timeout) {
  // The timeout, in nanoseconds, is the clock time try_pull_sample waits. A sample whose buffer
  // cannot be mapped yields nullopt just like a timeout, and the sample is unreferenced either
  // way.
  GstSample* sample = gst_app_sink_try_pull_sample(
      GST_APP_SINK(core_->sink.get()),
      static_cast<GstClockTime>(std::chrono::nanoseconds(timeout).count()));
  if (sample == nullptr) return std::nullopt;
  std::optional<std::vector<uint8_t>> result;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    result.emplace(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return result;
}

std::optional<uint8_t> VideoReceiver::payload_type() const {
  int pt = core_->payload_type.load();
  if (pt < 0) return std::nullopt;
  return static_cast<uint8_t>(pt);
}

}  // namespace qa::webrtc
