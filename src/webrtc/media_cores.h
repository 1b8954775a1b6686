#pragma once

// Internal to src/webrtc: what VideoTrack and VideoReceiver share with their PeerConnection.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "webrtc/gst_support.h"

namespace qa::webrtc {

struct VideoTrackCore {
  uint32_t ssrc = 0;
  GObjectPtr<GstElement> appsrc;
  GObjectPtr<GstElement> payloader;
  GObjectPtr<GstElement> caps_setter;
  GObjectPtr<GstPad> webrtc_pad;
  GObjectPtr<GstWebRTCRTPTransceiver> transceiver;
  std::atomic<bool> key_frame_requested{false};

  std::mutex mutex;
  std::optional<uint8_t> payload_type;  // set once the answer is; samples wait for it
  std::optional<std::string> failure;   // the video stream's first error
  bool closed = false;
};

struct VideoReceiverCore {
  GObjectPtr<GstElement> depayloader;
  GObjectPtr<GstElement> sink;
  std::atomic<int> payload_type{-1};
  std::atomic<bool> linked{false};
};

}  // namespace qa::webrtc
