#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qa::webrtc {

// One H.264 format a receiving PeerConnection offers.
struct ReceiveFormat {
  uint8_t payload_type = 0;
  std::string profile_level_id;  // "42e01f"
};

struct VideoReceiverCore;

// The incoming H.264 video of an offering PeerConnection, depayloaded into access units.
class VideoReceiver {
 public:
  explicit VideoReceiver(std::shared_ptr<VideoReceiverCore> core);
  ~VideoReceiver();
  VideoReceiver(const VideoReceiver&) = delete;
  VideoReceiver& operator=(const VideoReceiver&) = delete;

  // The next access unit (Annex-B byte stream), waiting at most timeout; nullopt when none came.
  std::optional<std::vector<uint8_t>> next_access_unit(std::chrono::milliseconds timeout);

  // The payload type of the received RTP stream, once it has started.
  std::optional<uint8_t> payload_type() const;

 private:
  std::shared_ptr<VideoReceiverCore> core_;
};

}  // namespace qa::webrtc
