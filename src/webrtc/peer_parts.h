#pragma once

// Internal to src/webrtc: the state of a PeerConnection, shared by the files that implement it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/queue.h"
#include "webrtc/data_channel_core.h"
#include "webrtc/gst_support.h"
#include "webrtc/media_cores.h"
#include "webrtc/offered_video.h"
#include "webrtc/peer_connection.h"

namespace qa::webrtc {

// What GStreamer's threads tell the connection's event thread.
struct PeerSignal {
  enum class Kind : uint8_t {
    wake,
    connection_state,
    gathering_state,
    transport_state,
    data_channel,
    bus_error,
    too_many_streams
  };
  Kind kind = Kind::wake;
  std::shared_ptr<DataChannelCore> channel;
  GObjectPtr<GstObject> source;
  std::string text;
};

// The part of the connection that GStreamer's callbacks reach (through weak references).
struct PeerCore {
  PeerCore(size_t write_limit, size_t stream_limit)
      : write_limit(write_limit), stream_limit(stream_limit) {}

  void post(PeerSignal signal) { signals.try_send(std::move(signal)); }

  const size_t write_limit;
  const size_t stream_limit;
  const std::shared_ptr<ByteBudget> waiting = std::make_shared<ByteBudget>(kMaxWaitingBytes);
  const std::shared_ptr<TextPayloads> texts = std::make_shared<TextPayloads>(waiting);
  Sender<PeerSignal> signals;
  // Steady-clock nanoseconds of the last RTCP packet from the peer, or of the connection while
  // none has come yet; -1 before either.
  std::atomic<int64_t> last_rtcp_ns{-1};

  std::mutex channels_mutex;
  std::vector<std::shared_ptr<DataChannelCore>> channels;  // guarded by channels_mutex
  bool closed = false;                                     // guarded by channels_mutex
};

// What only our own threads touch.
struct PeerParts {
  PeerConfig config;
  std::shared_ptr<PeerEventHandler> handler;
  GObjectPtr<GstElement> pipeline;
  GObjectPtr<GstElement> webrtcbin;
  GObjectPtr<GstElement> rtpbin;
  Receiver<PeerSignal> signals;
  std::thread event_thread;
  std::atomic<bool> stopping{false};
  bool closed = false;

  std::shared_ptr<VideoTrackCore> video;
  std::shared_ptr<VideoReceiverCore> receiver;
  std::optional<OfferedVideo> offered;
  bool offer_applied = false;
  std::optional<uint8_t> answer_payload_type;
  std::string video_stream_id;
  std::string video_track_id;
  std::vector<GObjectPtr<GstWebRTCDTLSTransport>> transports;

  // Event thread only.
  ConnectionState reported_state = ConnectionState::new_;
  IceGatheringState reported_gathering = IceGatheringState::new_;
  bool lost_reported = false;
};

// The offering side (offering/) is no member of PeerConnection: this is how it reaches the
// connection's state.
struct PeerAccess {
  static PeerParts& parts(PeerConnection& connection) { return *connection.parts_; }
  static const std::shared_ptr<PeerCore>& core(PeerConnection& connection) {
    return connection.core_;
  }
  static Status set_description(PeerConnection& connection, std::string_view sdp, bool offer,
                                bool local) {
    return connection.set_description(sdp, offer, local);
  }
};

}  // namespace qa::webrtc
