#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/queue.h"
#include "support/console/h264_decoder.h"
#include "webrtc/offering/video_receiver.h"
#include "webrtc/peer_connection.h"

namespace qa::console {

using namespace std::chrono_literals;

struct ConsoleOptions {
  // Peers in one network namespace meet on loopback only.
  bool allow_loopback = true;
  std::optional<std::string> stun_url;
  // Further channels opened before the offer, after "control" and "files", in this order.
  std::vector<std::string> extra_channels;
  // Channels agreed out of band, each on its stream (label, stream), opened after those: no open
  // message goes to the agent, which never hears of them. webrtcbin takes a chosen stream only
  // before its SCTP transport exists, hence before the offer.
  std::vector<std::pair<std::string, uint16_t>> negotiated_channels;
  // The receive jitter buffer; none: webrtcbin's fixed 200 ms. A browser's starts near zero.
  std::optional<std::chrono::milliseconds> receive_latency;
};

class ConsoleEvents;

// A technician's console for tests, shaped like a browser's: it offers to receive H.264 with
// 42001f under payload type 102 and 42e01f under 108 (both with rtx), opens "control" and
// "files" before the offer, gathers every candidate before handing the offer out, and decodes
// the video it receives.
class TestConsole {
 public:
  static Result<std::unique_ptr<TestConsole>> create(const ConsoleOptions& options = {});
  ~TestConsole();

  // The offer, once ICE gathering is complete.
  Result<std::string> create_offer(std::chrono::milliseconds gathering_limit = 10s);
  Status apply_answer(std::string_view sdp);

  // Waits for the connection to reach "connected"; false when it ended or the time ran out.
  bool wait_connected(std::chrono::milliseconds limit);
  // The next state the connection reports, if one comes in time.
  std::optional<webrtc::ConnectionState> next_state(std::chrono::milliseconds limit);

  webrtc::DataChannel& control() { return *control_; }
  webrtc::DataChannel& files() { return *files_; }
  // The further channels, in the order of ConsoleOptions::extra_channels and
  // negotiated_channels, then of open_channel.
  webrtc::DataChannel& extra(size_t i) { return *extra_.at(i); }
  // One more channel, opened on the running connection (after "control" and "files").
  Status open_channel(const std::string& label);
  // The first channel of this label (control, files, then the further ones), if any.
  webrtc::DataChannel* find(std::string_view label);

  // Decodes received access units until one completes a picture, within the limit. Access units
  // that fail to decode are counted and skipped.
  std::optional<DecodedPicture> next_picture(std::chrono::milliseconds limit);
  // The payload type the video arrives under, once it does.
  std::optional<uint8_t> video_payload_type() const;
  int decode_failures() const { return decode_failures_; }

  // Stops at once, without closing the data channels or telling the peer.
  void close();

 private:
  TestConsole() = default;

  std::shared_ptr<ConsoleEvents> events_;
  std::unique_ptr<webrtc::PeerConnection> connection_;
  std::shared_ptr<webrtc::DataChannel> control_;
  std::shared_ptr<webrtc::DataChannel> files_;
  std::vector<std::shared_ptr<webrtc::DataChannel>> extra_;
  std::shared_ptr<webrtc::VideoReceiver> video_;
  std::optional<H264Decoder> decoder_;
  int decode_failures_ = 0;
};

}  // namespace qa::console
