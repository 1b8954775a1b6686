#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace qa::webrtc {

// The header extensions the video track uses, when the offer names them.
inline constexpr std::string_view kExtMid = "urn:ietf:params:rtp-hdrext:sdes:mid";
inline constexpr std::string_view kExtStreamId = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
inline constexpr std::string_view kExtRepairedStreamId =
    "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id";
inline constexpr std::string_view kExtTransportCc =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

struct HeaderExtension {
  int id = 0;
  std::string uri;
  friend bool operator==(const HeaderExtension&, const HeaderExtension&) = default;
};

// What an offer's first video m-line allows our H.264 track to send.
struct OfferedVideo {
  // The first format that is H.264/90000 with packetization-mode=1 and profile-level-id=42e01f.
  uint8_t payload_type = 0;
  // The offer has an rtx format whose apt is payload_type.
  bool rtx = false;
  // Those of our header extensions that the offer lists, with the offer's ids.
  std::vector<HeaderExtension> extensions;
};

// nullopt when the offer has no video m-line or no matching H.264 format; an error when the text
// is not a session description at all.
Result<std::optional<OfferedVideo>> find_offered_video(std::string_view sdp);

}  // namespace qa::webrtc
