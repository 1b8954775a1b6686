// The offering side of a PeerConnection, as a browser's console would offer. Only the tests'
// console offers, so this library is linked by the tests alone and the agent carries none of it.

#include "webrtc/offering/offerer.h"

#include <fmt/format.h>

#include "webrtc/liveness.h"
#include "webrtc/peer_parts.h"
#include "webrtc/sdp_edit.h"

namespace qa::webrtc {

namespace {

// Runs when webrtcbin adds a pad. Only the first source pad is taken: linked.exchange(true) makes
// later pads return at once, so a second stream never reaches the one depayloader. The payload
// type is read from the pad's current caps when it already has them. Otherwise it stays -1 and
// payload_type() reports nothing.
void on_pad_added(GstElement*, GstPad* pad, gpointer user_data) {
  auto receiver = lock_target<VideoReceiverCore>(user_data);
  if (!receiver || GST_PAD_DIRECTION(pad) != GST_PAD_SRC || receiver->linked.exchange(true)) {
    return;
  }
  if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
    int pt = -1;
    if (gst_structure_get_int(gst_caps_get_structure(caps, 0), "payload", &pt)) {
      receiver->payload_type.store(pt);
    }
    gst_caps_unref(caps);
  }
  GObjectPtr<GstPad> sink(gst_element_get_static_pad(receiver->depayloader.get(), "sink"));
  gst_pad_link(pad, sink.get());
}

// Builds one caps structure per format, joined by ';', in the given order. The extmap ids 4, 9, 10
// and 11 are fixed here, and NACK feedback is advertised only when rtx is offered.
std::string receive_preferences(const std::vector<ReceiveFormat>& formats, bool rtx) {
  std::string caps;
  for (const ReceiveFormat& format : formats) {
    if (!caps.empty()) caps += ";";
    caps += fmt::format(
        "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=(int){},"
        "packetization-mode=(string)1,profile-level-id=(string){},"
        "rtcp-fb-nack-pli=(boolean)true,rtcp-fb-transport-cc=(boolean)true{},"
        "extmap-4=(string){},extmap-9=(string){},extmap-10=(string){},extmap-11=(string){}",
        format.payload_type, format.profile_level_id, rtx ? ",rtcp-fb-nack=(boolean)true" : "",
        kExtTransportCc, kExtMid, kExtStreamId, kExtRepairedStreamId);
  }
  return caps;
}

}  // namespace

// Asks webrtcbin for a channel through its create-data-channel action signal. The options
// structure exists only for a negotiated id, and its unique_ptr frees it on every return. The new
// core is added to the PeerCore's channel list under its mutex, so close() later finds and ends it
// along with the channels the peer opened.
Result<std::shared_ptr<DataChannel>> create_data_channel(PeerConnection& connection,
                                                         const std::string& label,
                                                         std::optional<uint16_t> negotiated_id) {
  PeerParts& parts = PeerAccess::parts(connection);
  const std::shared_ptr<PeerCore>& core = PeerAccess::core(connection);
  if (parts.closed) return fail("peer connection closed");
  std::unique_ptr<GstStructure, decltype(&gst_structure_free)> options(nullptr, gst_structure_free);
  if (negotiated_id) {
    options.reset(gst_structure_new("options", "negotiated", G_TYPE_BOOLEAN, TRUE, "id", G_TYPE_INT,
                                    static_cast<int>(*negotiated_id), nullptr));
  }
  GstWebRTCDataChannel* raw_channel = nullptr;
  g_signal_emit_by_name(parts.webrtcbin.get(), "create-data-channel", label.c_str(), options.get(),
                        &raw_channel);
  GObjectPtr<GstWebRTCDataChannel> channel(raw_channel);
  if (!channel) return fail(fmt::format("data channel \"{}\" cannot be created", label));
  auto channel_core = std::make_shared<DataChannelCore>(channel.get(), core->write_limit,
                                                        core->texts, core->waiting);
  channel_core->connect_signals();
  // Configured here directly, on the caller's thread. A channel the peer opens is configured
  // later, on the event thread.
  channel_core->configure_from_our_thread();
  {
    std::lock_guard lock(core->channels_mutex);
    core->channels.push_back(channel_core);
  }
  return std::make_shared<DataChannel>(std::move(channel_core));
}

Result<std::shared_ptr<VideoReceiver>> add_video_receiver(PeerConnection& connection,
                                                          const std::vector<ReceiveFormat>& formats,
                                                          bool offer_rtx) {
  PeerParts& parts = PeerAccess::parts(connection);
  if (parts.closed) return fail("peer connection closed");
  // A connection holds at most one receiver: parts.receiver is set at the end of this function and
  // checked here.
  if (parts.receiver) return fail("the peer connection already receives video");
  if (formats.empty()) return fail("no video format to offer");
  auto receiver = std::make_shared<VideoReceiverCore>();
  auto depayloader = make_element("rtph264depay");
  auto sink = make_element("appsink");
  if (!depayloader) return std::unexpected(depayloader.error());
  if (!sink) return std::unexpected(sink.error());
  receiver->depayloader = std::move(*depayloader);
  receiver->sink = std::move(*sink);
  CapsPtr access_units = caps_from("video/x-h264,stream-format=byte-stream,alignment=au");
  g_object_set(receiver->sink.get(), "caps", access_units.get(), "sync", FALSE, "async", FALSE,
               nullptr);
  // The depayloader and sink join a pipeline that may already be running, so after linking each is
  // brought to its parent's state.
  GstBin* bin = GST_BIN(parts.pipeline.get());
  gst_bin_add(bin, receiver->depayloader.get());
  gst_bin_add(bin, receiver->sink.get());
  if (!gst_element_link(receiver->depayloader.get(), receiver->sink.get())) {
    return fail("the receiving video elements cannot be linked");
  }
  gst_element_sync_state_with_parent(receiver->depayloader.get());
  gst_element_sync_state_with_parent(receiver->sink.get());

  CapsPtr preferences = caps_from(receive_preferences(formats, offer_rtx));
  if (!preferences) return fail("the receiving codec preferences cannot be built");
  GstWebRTCRTPTransceiver* raw_transceiver = nullptr;
  g_signal_emit_by_name(parts.webrtcbin.get(), "add-transceiver",
                        GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, preferences.get(),
                        &raw_transceiver);
  GObjectPtr<GstWebRTCRTPTransceiver> transceiver(raw_transceiver);
  if (!transceiver) return fail("webrtcbin refuses the receiving video transceiver");
  // do-nack follows offer_rtx, so retransmission requests are made only when rtx is offered.
  g_object_set(transceiver.get(), "do-nack", offer_rtx, nullptr);
  // The handler holds only a weak reference, so the receiver core can be freed while webrtcbin
  // still emits pad-added.
  connect_weak(parts.webrtcbin.get(), "pad-added", G_CALLBACK(on_pad_added),
               std::weak_ptr<VideoReceiverCore>(receiver));
  parts.receiver = receiver;
  return std::make_shared<VideoReceiver>(std::move(receiver));
}

Status create_offer(PeerConnection& connection) {
  PeerParts& parts = PeerAccess::parts(connection);
  if (parts.closed) return fail("peer connection closed");
  auto offer = create_description(parts.webrtcbin.get(), "create-offer", "offer");
  if (!offer) return std::unexpected(offer.error());
  // The created offer is turned into text and applied as the local offer. Callers then read it
  // through local_description().
  return PeerAccess::set_description(connection, sdp_text(*(*offer)->sdp), true, true);
}

Status apply_answer(PeerConnection& connection, std::string_view sdp) {
  PeerParts& parts = PeerAccess::parts(connection);
  if (parts.closed) return fail("peer connection closed");
  // The answer is applied as a remote answer. Transports are watched only once it applied; a
  // failed answer returns its error and leaves them unwatched.
  auto applied = PeerAccess::set_description(connection, sdp, false, false);
  if (applied) {
    watch_transports(parts.webrtcbin.get(), parts.transports, PeerAccess::core(connection));
  }
  return applied;
}

}  // namespace qa::webrtc
