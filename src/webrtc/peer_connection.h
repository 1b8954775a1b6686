#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "webrtc/data_channel.h"
#include "webrtc/events.h"
#include "webrtc/video_track.h"

namespace qa::webrtc {

struct PeerConfig {
  // One STUN server as "stun:host:port" (see stun_setting.h), or none. There is never a relay.
  std::optional<std::string> stun_url;
  // Also gather on 127.0.0.1, so that two peers on one host can meet (tests only).
  bool allow_loopback = false;
  // A data-channel send waits while its channel holds this many bytes or more.
  size_t data_channel_write_limit = 1'000'000;
  // The peer may send on this many SCTP streams (one a data channel) in the connection's life;
  // past it the connection counts as failed (see sctp_gate.h). GStreamer gives each stream two
  // threads of its own before anything of ours hears of it: this is what bounds them.
  size_t max_data_streams = 64;
  // A peer that has sent RTCP and then falls silent this long counts as gone.
  std::chrono::milliseconds rtcp_silence_limit{5000};
  // How long received media waits in the jitter buffer; none: webrtcbin's default (200 ms).
  std::optional<std::chrono::milliseconds> receive_latency;
};

struct PeerCore;
struct PeerParts;
struct PeerSignal;
struct DataChannelCore;

// A WebRTC peer connection over GStreamer's webrtcbin. ICE runs over IPv4 UDP only (no TCP, no
// IPv6 candidates), with at most one STUN server. The handler hears of state changes and of the
// data channels the peer opens, on the connection's own event thread.
//
// The answering side adds its video track, applies the offer, creates the answer, waits for
// gathering to complete and reads the local description. The offering side (tests' console) is
// declared in offering/offerer.h and built into its own library, qa_webrtc_offering, which only
// the tests link.
class PeerConnection {
 public:
  static Result<std::unique_ptr<PeerConnection>> create(PeerConfig config,
                                                        std::shared_ptr<PeerEventHandler> handler);
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Answering side.
  Result<std::shared_ptr<VideoTrack>> add_video_track(const VideoTrackInit& init);
  Status apply_offer(std::string_view sdp);
  // Creates the answer and sets it as the local description; ICE gathering starts.
  Status create_answer();
  // The payload type under which the answer sends H.264: the first format of its video m-line.
  // Fails when the offer held no H.264 with packetization-mode=1 and profile-level-id=42e01f.
  Result<uint8_t> negotiated_payload_type() const;

  // The pending local description, else the current one, with the candidates gathered so far.
  std::optional<std::string> local_description() const;

  // Ends the connection: nothing is reported afterwards, every data channel ends its events and
  // the handler is released. Idempotent; the destructor calls it. Returns within about 2.3 s
  // whatever the stack does; an error says that the pipeline could not be stopped within that
  // time and was left behind (stop_pipeline in pipeline.h).
  Status close();

 private:
  friend struct PeerAccess;

  PeerConnection();
  Status start(const PeerConfig& config);
  Status set_description(std::string_view sdp, bool offer, bool local);
  // Event thread.
  void run_events();
  void handle(PeerSignal& signal);
  void handle_error(const PeerSignal& signal);
  void report(ConnectionState state);
  void say_goodbye(const std::vector<std::shared_ptr<DataChannelCore>>& channels);

  std::shared_ptr<PeerCore> core_;
  std::unique_ptr<PeerParts> parts_;
};

}  // namespace qa::webrtc
