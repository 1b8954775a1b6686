/*
 * Checks find_offered_video on SDP offers: text that is not SDP is an error, an offer with no
 * fitting video format gives an empty result, and otherwise the result holds the chosen H264
 * payload type, whether an rtx format repairs it, and the header extensions it keeps.
 */
#include "webrtc/offered_video.h"

#include <gtest/gtest.h>

#include <string>

namespace qa::webrtc {
namespace {

// session_lines go before the first m= line, so they are session-level attributes, and an audio
// section always comes before the video one.
std::string offer_with(const std::string& video_lines, const std::string& session_lines = "") {
  return "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n" + session_lines +
         "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtpmap:111 opus/48000/2\r\n" + video_lines;
}

TEST(OfferedVideo, TakesTheFirstConstrainedBaselineNonInterleavedH264) {
  // 102 has profile-level-id 42001f and 114 has packetization-mode=0, so 108 wins despite its
  // lower-case codec name, upper-case hex and spaced fmtp; rtx 110 points at 108.
  auto found = find_offered_video(offer_with(
      "m=video 9 UDP/TLS/RTP/SAVPF 96 102 114 108 109 110\r\n"
      "a=rtpmap:96 VP8/90000\r\n"
      "a=rtpmap:102 H264/90000\r\n"
      "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f\r\n"
      "a=rtpmap:114 H264/90000\r\n"
      "a=fmtp:114 packetization-mode=0;profile-level-id=42e01f\r\n"
      "a=rtpmap:108 h264/90000\r\n"
      "a=fmtp:108 profile-level-id=42E01F; packetization-mode=1\r\n"
      "a=rtpmap:109 rtx/90000\r\na=fmtp:109 apt=102\r\n"
      "a=rtpmap:110 rtx/90000\r\na=fmtp:110 apt=108\r\n"
      "a=extmap:9 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
      "a=extmap:2/sendrecv http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time\r\n",
      "a=extmap:5 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"));
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->payload_type, 108);
  EXPECT_TRUE((*found)->rtx);
  // mid comes from the video section and transport-cc from the session level; abs-send-time,
  // written with a direction, is not kept.
  std::vector<HeaderExtension> expected = {{9, std::string(kExtMid)},
                                           {5, std::string(kExtTransportCc)}};
  EXPECT_EQ((*found)->extensions, expected);
}

TEST(OfferedVideo, RtxOnlyCountsForTheChosenFormat) {
  // 109 repairs payload type 96, not the chosen 108, so rtx stays false.
  auto found =
      find_offered_video(offer_with("m=video 9 UDP/TLS/RTP/SAVPF 108 109\r\n"
                                    "a=rtpmap:108 H264/90000\r\n"
                                    "a=fmtp:108 packetization-mode=1;profile-level-id=42e01f\r\n"
                                    "a=rtpmap:109 rtx/90000\r\na=fmtp:109 apt=96\r\n"));
  ASSERT_TRUE(found && *found);
  EXPECT_FALSE((*found)->rtx);
}

TEST(OfferedVideo, NoMatchingFormatIsNoneAndGarbageIsAnError) {
  // In order: profile 42001f, no fmtp, a 48000 Hz clock, attributes for a format the m= line does
  // not list, and no video section.
  for (const std::string& video :
       {std::string("m=video 9 UDP/TLS/RTP/SAVPF 102\r\na=rtpmap:102 H264/90000\r\n"
                    "a=fmtp:102 packetization-mode=1;profile-level-id=42001f\r\n"),
        std::string("m=video 9 UDP/TLS/RTP/SAVPF 102\r\na=rtpmap:102 H264/90000\r\n"),
        std::string("m=video 9 UDP/TLS/RTP/SAVPF 102\r\na=rtpmap:102 H264/48000\r\n"
                    "a=fmtp:102 packetization-mode=1;profile-level-id=42e01f\r\n"),
        std::string("m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=fmtp:102 "
                    "packetization-mode=1;profile-level-id=42e01f\r\na=rtpmap:102 H264/90000\r\n"),
        std::string()}) {
    auto found = find_offered_video(offer_with(video));
    ASSERT_TRUE(found.has_value()) << video;
    EXPECT_FALSE(found->has_value()) << video;
  }
  // Only unparsable input is an error; each case above parses to an empty result.
  EXPECT_FALSE(find_offered_video("not an sdp").has_value());
}

}  // namespace
}  // namespace qa::webrtc
