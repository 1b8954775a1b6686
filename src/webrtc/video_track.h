#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/error.h"

namespace qa::webrtc {

struct VideoTrackInit {
  uint32_t ssrc = 0;
  std::string stream_id;  // the msid stream
  std::string track_id;   // the msid track
};

struct VideoTrackCore;

// The outgoing H.264 track of a PeerConnection, fed one encoded picture at a time.
class VideoTrack {
 public:
  explicit VideoTrack(std::shared_ptr<VideoTrackCore> core);
  ~VideoTrack();
  VideoTrack(const VideoTrack&) = delete;
  VideoTrack& operator=(const VideoTrack&) = delete;

  uint32_t ssrc() const;

  // Queues one access unit (Annex-B byte stream) lasting duration. Never waits. Fails before the
  // answer is set, after the connection is closed, and once the video stream has failed.
  Status write_sample(std::span<const uint8_t> annex_b, std::chrono::nanoseconds duration);

  // True once per request of the peer for a key frame (picture loss or full intra request).
  bool take_key_frame_request();

 private:
  std::shared_ptr<VideoTrackCore> core_;
};

}  // namespace qa::webrtc
