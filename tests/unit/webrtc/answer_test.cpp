/*
 * Answers recorded browser SDP offers with a PeerConnection and checks the answer text line by
 * line. answer_offer creates a connection with a handler that queues ICE gathering states, adds a
 * video track, applies the offer and creates the answer. It then waits for gathering to complete
 * before reading the local description and the negotiated payload type. expect_common_answer holds
 * the lines that every successful answer must contain, and each test adds its own checks for
 * retransmission, a codec that cannot be negotiated, or input that is not SDP.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/queue.h"
#include "support/temp_folder/temp_folder.h"
#include "webrtc/peer_connection.h"

namespace qa::webrtc {
namespace {

// Builds the path by joining the name onto the QA_TEST_DATA directory.
std::string read_file(const std::string& name) {
  return test::read_file(std::string(QA_TEST_DATA) + "/" + name);
}

// The recorded offers name peers that no longer exist; without their candidates no ICE check
// leaves this host.
std::string without_candidates(const std::string& sdp) {
  // Removes each whole candidate line, including its LF or CRLF ending, and leaves every other
  // line as it was.
  return std::regex_replace(sdp, std::regex("a=candidate:[^\\r\\n]*\\r?\\n"), "");
}

// Splits on '\n' and drops a trailing '\r', so exact line comparisons work whether the SDP ends
// its lines with CRLF or LF.
std::vector<std::string> lines_of(const std::string& sdp) {
  std::vector<std::string> lines;
  std::istringstream in(sdp);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

bool has_line_containing(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

class GatheringHandler : public PeerEventHandler {
 public:
  GatheringHandler() {
    auto [tx, rx] = make_queue<IceGatheringState>();
    tx_ = std::move(tx);
    rx_ = std::move(rx);
  }
  // The connection calls this on each gathering state change; the state is queued for
  // wait_complete to read.
  void on_ice_gathering_state_change(IceGatheringState state) override { tx_.try_send(state); }
  bool wait_complete() {
    // Skips states other than complete, and returns false once receive_for gives nothing, for
    // example after 10 seconds with no new state.
    while (auto state = rx_.receive_for(std::chrono::seconds(10))) {
      if (*state == IceGatheringState::complete) return true;
    }
    return false;
  }

 private:
  Sender<IceGatheringState> tx_;
  Receiver<IceGatheringState> rx_;
};

struct Answer {
  std::string sdp;
  // Defaults to a failure, so an Answer that was never filled in has no payload type.
  Result<uint8_t> payload_type = fail("not negotiated");
};

Answer answer_offer(const std::string& offer) {
  auto handler = std::make_shared<GatheringHandler>();
  auto connection = PeerConnection::create(PeerConfig{}, handler);
  EXPECT_TRUE(connection.has_value()) << connection.error().long_form();
  auto track =
      (*connection)->add_video_track({0x1234abcd, "quorvellan-stream", "quorvellan-screen"});
  EXPECT_TRUE(track.has_value());
  auto applied = (*connection)->apply_offer(offer);
  EXPECT_TRUE(applied.has_value()) << applied.error().long_form();
  auto answered = (*connection)->create_answer();
  EXPECT_TRUE(answered.has_value()) << answered.error().long_form();
  EXPECT_TRUE(handler->wait_complete());
  Answer answer;
  // value_or("") turns a missing description into an empty SDP, which then fails the line checks
  // instead of throwing.
  answer.sdp = (*connection)->local_description().value_or("");
  answer.payload_type = (*connection)->negotiated_payload_type();
  return answer;
}

void expect_common_answer(const std::vector<std::string>& lines) {
  // Either m-line is accepted: 108 alone, or 108 with 109 when the offer also carries
  // retransmission.
  EXPECT_TRUE(has_line(lines, "m=video 9 UDP/TLS/RTP/SAVPF 108") ||
              has_line(lines, "m=video 9 UDP/TLS/RTP/SAVPF 108 109"));
  EXPECT_TRUE(has_line(lines, "a=rtpmap:108 H264/90000"));
  EXPECT_TRUE(has_line_containing(lines, "a=fmtp:108 "));
  EXPECT_TRUE(has_line_containing(lines, "profile-level-id=42e01f"));
  EXPECT_TRUE(has_line_containing(lines, "packetization-mode=1"));
  // Payload type 102 must not appear in any rtpmap line; H.264 is answered only under 108.
  EXPECT_FALSE(has_line_containing(lines, "a=rtpmap:102"));
  EXPECT_TRUE(has_line(lines, "a=rtcp-fb:108 nack pli"));
  EXPECT_TRUE(has_line(lines, "a=rtcp-fb:108 transport-cc"));
  EXPECT_TRUE(has_line(lines, "a=sendonly"));
  EXPECT_TRUE(has_line(lines,
                       "a=extmap:4 http://www.ietf.org/id/"
                       "draft-holmer-rmcat-transport-wide-cc-extensions-01"));
  EXPECT_TRUE(has_line(lines, "a=extmap:9 urn:ietf:params:rtp-hdrext:sdes:mid"));
  EXPECT_TRUE(has_line(lines, "a=extmap:10 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id"));
  EXPECT_TRUE(
      has_line(lines, "a=extmap:11 urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id"));
  // The answer carries the transport-wide extension at id 4 and must not carry abs-send-time.
  EXPECT_FALSE(has_line_containing(lines, "abs-send-time"));
  EXPECT_TRUE(has_line(lines, "a=msid:quorvellan-stream quorvellan-screen"));
  EXPECT_TRUE(has_line_containing(lines,
                                  "a=ssrc:305441741 msid:quorvellan-stream "
                                  "quorvellan-screen"));
  EXPECT_TRUE(has_line(lines, "m=application 9 UDP/DTLS/SCTP webrtc-datachannel"));
  EXPECT_TRUE(has_line(lines, "a=sctp-port:5000"));

  // Gathering completed before the read: the candidates are inside, UDP over IPv4 only.
  std::vector<std::string> candidates;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(candidates),
               [](const std::string& line) { return line.rfind("a=candidate:", 0) == 0; });
  ASSERT_FALSE(candidates.empty());
  // Each candidate must be for component 1, use UDP (either case), have a dotted IPv4 address and
  // be of type host.
  std::regex ipv4_udp(R"(a=candidate:\S+ 1 (udp|UDP) \d+ \d+\.\d+\.\d+\.\d+ \d+ typ host.*)");
  for (const std::string& candidate : candidates) {
    EXPECT_TRUE(std::regex_match(candidate, ipv4_udp)) << candidate;
  }
}

TEST(Answer, BrowserDefaultOfferGets42e01fUnderItsOwnPayloadTypeWithRtx) {
  Answer answer = answer_offer(without_candidates(read_file("browser-offer-full.sdp")));
  std::vector<std::string> lines = lines_of(answer.sdp);
  expect_common_answer(lines);
  ASSERT_TRUE(answer.payload_type.has_value()) << answer.payload_type.error().message();
  EXPECT_EQ(*answer.payload_type, 108);
  // The offer has rtx 109 for 108: retransmissions are answered, and plain NACK with them.
  EXPECT_TRUE(has_line(lines, "a=rtcp-fb:108 nack"));
  EXPECT_TRUE(has_line(lines, "a=rtpmap:109 rtx/90000"));
  EXPECT_TRUE(has_line(lines, "a=fmtp:109 apt=108"));
}

TEST(Answer, OfferWithoutRtxGetsNoRtx) {
  Answer answer = answer_offer(without_candidates(read_file("browser-offer-h264-only.sdp")));
  std::vector<std::string> lines = lines_of(answer.sdp);
  expect_common_answer(lines);
  ASSERT_TRUE(answer.payload_type.has_value());
  EXPECT_EQ(*answer.payload_type, 108);
  EXPECT_FALSE(has_line_containing(lines, "rtx"));
  EXPECT_FALSE(has_line_containing(lines, "apt="));
}

TEST(Answer, OfferWithoutConstrainedBaselineNegotiatesNoCodec) {
  std::string offer = without_candidates(read_file("browser-offer-h264-only.sdp"));
  // After every 42e01f is replaced with 4d001f, no profile matches. negotiated_payload_type then
  // fails with a message naming 42e01f, and the answer lacks a=sendonly.
  offer = std::regex_replace(offer, std::regex("42e01f"), "4d001f");
  Answer answer = answer_offer(offer);
  ASSERT_FALSE(answer.payload_type.has_value());
  EXPECT_NE(answer.payload_type.error().message().find("42e01f"), std::string::npos);
  std::vector<std::string> lines = lines_of(answer.sdp);
  EXPECT_FALSE(has_line(lines, "a=sendonly"));
  // The data channels still get their m-line.
  EXPECT_TRUE(has_line(lines, "m=application 9 UDP/DTLS/SCTP webrtc-datachannel"));
}

TEST(Answer, TextThatIsNoSessionDescriptionFails) {
  // No handler is given, and no answer is expected here, so nothing waits for gathering.
  auto connection = PeerConnection::create(PeerConfig{}, nullptr);
  ASSERT_TRUE(connection.has_value());
  ASSERT_TRUE((*connection)->add_video_track({1, "s", "t"}).has_value());
  // The text is refused, and create_answer and negotiated_payload_type then fail as well, because
  // no offer was applied.
  auto applied = (*connection)->apply_offer("hello");
  EXPECT_FALSE(applied.has_value());
  EXPECT_FALSE((*connection)->create_answer().has_value());
  EXPECT_FALSE((*connection)->negotiated_payload_type().has_value());
}

}  // namespace
}  // namespace qa::webrtc
