#include "webrtc/peer_connection.h"

#include <fmt/format.h>
#include <nice/agent.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "webrtc/data_channel_core.h"
#include "webrtc/gst_support.h"
#include "webrtc/local_addresses.h"
#include "webrtc/media_cores.h"
#include "webrtc/offered_video.h"
#include "webrtc/sdp_edit.h"

namespace qa::webrtc {

// What GStreamer's threads tell the connection's event thread.
struct PeerSignal {
  enum class Kind : uint8_t {
    wake,
    connection_state,
    gathering_state,
    transport_state,
    data_channel,
    bus_error
  };
  Kind kind = Kind::wake;
  std::shared_ptr<DataChannelCore> channel;
  GObjectPtr<GstObject> source;
  std::string text;
};

// The part of the connection that GStreamer's callbacks reach (through weak references).
struct PeerCore {
  explicit PeerCore(size_t limit) : write_limit(limit) {}

  void post(PeerSignal signal) { signals.try_send(std::move(signal)); }

  const size_t write_limit;
  const std::shared_ptr<TextPayloads> texts = std::make_shared<TextPayloads>();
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

namespace {

constexpr auto EVENT_TICK = std::chrono::milliseconds(250);

int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ConnectionState from_gst(GstWebRTCPeerConnectionState state) {
  switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
      return ConnectionState::new_;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
      return ConnectionState::connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      return ConnectionState::connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      return ConnectionState::disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      return ConnectionState::failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      return ConnectionState::closed;
  }
  return ConnectionState::unspecified;
}

IceGatheringState from_gst(GstWebRTCICEGatheringState state) {
  switch (state) {
    case GST_WEBRTC_ICE_GATHERING_STATE_NEW:
      return IceGatheringState::new_;
    case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING:
      return IceGatheringState::gathering;
    case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE:
      return IceGatheringState::complete;
  }
  return IceGatheringState::unspecified;
}

// --- GStreamer callbacks: record and queue only. Reading a webrtcbin property here can
// deadlock, so the event thread reads the new states.

void on_connection_state_notify(GstElement*, GParamSpec*, gpointer user_data) {
  if (auto core = lock_target<PeerCore>(user_data)) {
    core->post({PeerSignal::Kind::connection_state, {}, {}, {}});
  }
}

void on_gathering_state_notify(GstElement*, GParamSpec*, gpointer user_data) {
  if (auto core = lock_target<PeerCore>(user_data)) {
    core->post({PeerSignal::Kind::gathering_state, {}, {}, {}});
  }
}

void on_transport_state_notify(GObject*, GParamSpec*, gpointer user_data) {
  if (auto core = lock_target<PeerCore>(user_data)) {
    core->post({PeerSignal::Kind::transport_state, {}, {}, {}});
  }
}

void on_ssrc_active(GstElement*, guint, guint, gpointer user_data) {
  if (auto core = lock_target<PeerCore>(user_data)) core->last_rtcp_ns.store(steady_now_ns());
}

void on_data_channel(GstElement*, GstWebRTCDataChannel* channel, gpointer user_data) {
  auto core = lock_target<PeerCore>(user_data);
  if (!core) return;
  auto channel_core = std::make_shared<DataChannelCore>(channel, core->write_limit, core->texts);
  channel_core->connect_signals();
  // A channel the peer opened is open by the time webrtcbin announces it.
  channel_core->push_open();
  {
    std::lock_guard lock(core->channels_mutex);
    if (core->closed) return;
    core->channels.push_back(channel_core);
  }
  core->post({PeerSignal::Kind::data_channel, std::move(channel_core), {}, {}});
}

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

GstPadProbeReturn on_upstream_event(GstPad*, GstPadProbeInfo* info, gpointer user_data) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event != nullptr && gst_event_has_name(event, "GstForceKeyUnit")) {
    if (auto video = lock_target<VideoTrackCore>(user_data)) video->key_frame_requested = true;
  }
  return GST_PAD_PROBE_OK;
}

GstBusSyncReply on_bus_message(GstBus*, GstMessage* message, gpointer user_data) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    if (auto core = lock_target<PeerCore>(user_data)) {
      GError* raw_error = nullptr;
      gst_message_parse_error(message, &raw_error, nullptr);
      GErrorPtr error(raw_error);
      GstObject* source = GST_MESSAGE_SRC(message);
      GObjectPtr<GstObject> source_ref = retain(source);
      GCharPtr name(source != nullptr ? gst_object_get_name(source) : nullptr);
      core->post({PeerSignal::Kind::bus_error,
                  {},
                  std::move(source_ref),
                  fmt::format("{}: {}", name ? name.get() : "?",
                              error ? error->message : "unknown error")});
    }
  }
  // Dropping a message is the handler's to finish: GStreamer leaves its reference to us.
  gst_message_unref(message);
  return GST_BUS_DROP;
}

CapsPtr caps_from(const std::string& text) {
  return CapsPtr(gst_caps_from_string(text.c_str()));
}

// What the video transceiver may send: H.264 constrained baseline 3.1 in non-interleaved mode,
// with NACK/PLI and transport-wide congestion feedback. Without `profile`, GStreamer would take
// the offer's first packetization-mode=1 H.264 whatever its profile.
std::string send_preferences(uint32_t ssrc, const std::optional<OfferedVideo>& offered) {
  std::string caps =
      "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,"
      "packetization-mode=(string)1,profile-level-id=(string)42e01f,"
      "profile=(string)constrained-baseline,rtcp-fb-nack-pli=(boolean)true,"
      "rtcp-fb-transport-cc=(boolean)true";
  if (offered) {
    caps += fmt::format(",payload=(int){}", offered->payload_type);
    if (offered->rtx) caps += ",rtcp-fb-nack=(boolean)true";
    // The offer's ids: caps with different ids for the same extension do not intersect.
    for (const HeaderExtension& extension : offered->extensions) {
      caps += fmt::format(",extmap-{}=(string){}", extension.id, extension.uri);
    }
  }
  caps += fmt::format(",ssrc=(uint){}", ssrc);
  return caps;
}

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
        EXT_TRANSPORT_CC, EXT_MID, EXT_STREAM_ID, EXT_REPAIRED_STREAM_ID);
  }
  return caps;
}

Status restrict_ice(GstElement* webrtcbin, bool allow_loopback) {
  GObject* raw_ice = nullptr;
  g_object_get(webrtcbin, "ice-agent", &raw_ice, nullptr);
  GObjectPtr<GObject> ice(raw_ice);
  if (!ice) return fail("webrtcbin has no ICE agent");
  g_object_set(ice.get(), "ice-tcp", FALSE, "ice-udp", TRUE, nullptr);

  NiceAgent* raw_agent = nullptr;
  g_object_get(ice.get(), "agent", &raw_agent, nullptr);
  GObjectPtr<NiceAgent> agent(raw_agent);
  if (!agent) return fail("webrtcbin's ICE agent is not libnice");
  // Port mapping through a UPnP gateway holds "gathering complete" back until its discovery times
  // out (200 ms on every session, the answer waiting for it) and multicasts to the whole LAN;
  // the host's own addresses are what the answer carries.
  g_object_set(agent.get(), "upnp", FALSE, nullptr);
  // Naming the local addresses keeps libnice to them: IPv4 only. libnice leaves loopback out on
  // its own; two peers on one host need it.
  std::vector<std::string> addresses = local_ipv4_addresses(allow_loopback);
  if (addresses.empty()) addresses.emplace_back("127.0.0.1");
  for (const std::string& text : addresses) {
    NiceAddress address;
    nice_address_init(&address);
    if (nice_address_set_from_string(&address, text.c_str())) {
      nice_agent_add_local_address(agent.get(), &address);
    }
  }
  return {};
}

std::string stun_for_webrtcbin(const std::string& url) {
  // webrtcbin spells it "stun://host:port".
  return "stun://" + url.substr(url.find(':') + 1);
}

}  // namespace

PeerConnection::PeerConnection() = default;

PeerConnection::~PeerConnection() {
  close();
}

Result<std::unique_ptr<PeerConnection>> PeerConnection::create(
    PeerConfig config, std::shared_ptr<PeerEventHandler> handler) {
  if (auto ready = ensure_gstreamer(); !ready) return std::unexpected(ready.error());
  std::unique_ptr<PeerConnection> connection(new PeerConnection());
  connection->parts_ = std::make_unique<PeerParts>();
  connection->parts_->handler = handler ? std::move(handler) : std::make_shared<PeerEventHandler>();
  if (auto started = connection->start(config); !started) {
    connection->close();
    return std::unexpected(started.error());
  }
  return connection;
}

Status PeerConnection::start(const PeerConfig& config) {
  PeerParts& parts = *parts_;
  parts.config = config;
  core_ = std::make_shared<PeerCore>(config.data_channel_write_limit);
  auto [tx, rx] = make_queue<PeerSignal>();
  core_->signals = std::move(tx);
  parts.signals = std::move(rx);

  parts.pipeline =
      GObjectPtr<GstElement>(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  auto webrtcbin = make_element("webrtcbin");
  if (!webrtcbin) return std::unexpected(webrtcbin.error());
  parts.webrtcbin = std::move(*webrtcbin);
  GstElement* webrtc = parts.webrtcbin.get();
  gst_util_set_object_arg(G_OBJECT(webrtc), "bundle-policy", "max-bundle");
  if (config.receive_latency) {
    g_object_set(webrtc, "latency", static_cast<guint>(config.receive_latency->count()), nullptr);
  }
  if (config.stun_url) {
    g_object_set(webrtc, "stun-server", stun_for_webrtcbin(*config.stun_url).c_str(), nullptr);
  }
  if (!gst_bin_add(GST_BIN(parts.pipeline.get()), webrtc)) {
    return fail("webrtcbin cannot join the pipeline");
  }
  if (auto restricted = restrict_ice(webrtc, config.allow_loopback); !restricted) {
    return restricted;
  }

  std::weak_ptr<PeerCore> weak = core_;
  connect_weak(webrtc, "notify::connection-state", G_CALLBACK(on_connection_state_notify), weak);
  connect_weak(webrtc, "notify::ice-gathering-state", G_CALLBACK(on_gathering_state_notify), weak);
  connect_weak(webrtc, "on-data-channel", G_CALLBACK(on_data_channel), weak);
  watch_text_payloads(webrtc, core_->texts);
  parts.rtpbin = adopt(gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin"));
  if (!parts.rtpbin) return fail("webrtcbin has no rtpbin");
  // rtpbin reports every RTCP packet from the peer; their silence is how a vanished peer shows.
  connect_weak(parts.rtpbin.get(), "on-ssrc-active", G_CALLBACK(on_ssrc_active), weak);

  GObjectPtr<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(parts.pipeline.get())));
  gst_bus_set_sync_handler(bus.get(), on_bus_message, new std::weak_ptr<PeerCore>(weak),
                           [](gpointer p) { delete static_cast<std::weak_ptr<PeerCore>*>(p); });

  parts.event_thread = std::thread([this] { run_events(); });

  if (gst_element_set_state(parts.pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return fail("the WebRTC pipeline cannot start");
  }
  return {};
}

Result<std::shared_ptr<VideoTrack>> PeerConnection::add_video_track(const VideoTrackInit& init) {
  PeerParts& parts = *parts_;
  if (parts.closed) return fail("peer connection closed");
  if (parts.video) return fail("the peer connection already has a video track");
  auto video = std::make_shared<VideoTrackCore>();
  video->ssrc = init.ssrc;

  auto appsrc = make_element("appsrc");
  auto payloader = make_element("rtph264pay");
  auto caps_setter = make_element("capssetter");
  if (!appsrc) return std::unexpected(appsrc.error());
  if (!payloader) return std::unexpected(payloader.error());
  if (!caps_setter) return std::unexpected(caps_setter.error());
  video->appsrc = std::move(*appsrc);
  video->payloader = std::move(*payloader);
  video->caps_setter = std::move(*caps_setter);

  CapsPtr h264 = caps_from("video/x-h264,stream-format=byte-stream,alignment=au");
  g_object_set(video->appsrc.get(), "is-live", TRUE, "do-timestamp", TRUE, "caps", h264.get(),
               nullptr);
  gst_util_set_object_arg(G_OBJECT(video->appsrc.get()), "format", "time");
  g_object_set(video->payloader.get(), "config-interval", -1, "mtu", 1200u, "ssrc", init.ssrc,
               nullptr);
  gst_util_set_object_arg(G_OBJECT(video->payloader.get()), "aggregate-mode", "zero-latency");
  // OpenH264's baseline SPS reads 42c01f; the answer promises 42e01f, and webrtcbin refuses
  // caps that differ from what was negotiated.
  CapsPtr profile = caps_from("application/x-rtp,profile-level-id=(string)42e01f");
  g_object_set(video->caps_setter.get(), "caps", profile.get(), nullptr);

  GstBin* bin = GST_BIN(parts.pipeline.get());
  for (GstElement* element :
       {video->appsrc.get(), video->payloader.get(), video->caps_setter.get()}) {
    gst_bin_add(bin, element);
  }
  if (!gst_element_link_many(video->appsrc.get(), video->payloader.get(), video->caps_setter.get(),
                             nullptr)) {
    return fail("the video elements cannot be linked");
  }
  video->webrtc_pad =
      GObjectPtr<GstPad>(gst_element_request_pad_simple(parts.webrtcbin.get(), "sink_%u"));
  if (!video->webrtc_pad) return fail("webrtcbin gives no sink pad for the video track");
  g_object_set(video->webrtc_pad.get(), "msid", init.stream_id.c_str(), nullptr);
  GObjectPtr<GstPad> source(gst_element_get_static_pad(video->caps_setter.get(), "src"));
  if (gst_pad_link(source.get(), video->webrtc_pad.get()) != GST_PAD_LINK_OK) {
    return fail("the video track cannot be linked to webrtcbin");
  }
  GstWebRTCRTPTransceiver* raw_transceiver = nullptr;
  g_object_get(video->webrtc_pad.get(), "transceiver", &raw_transceiver, nullptr);
  video->transceiver = adopt(raw_transceiver);
  if (!video->transceiver) return fail("webrtcbin gives no transceiver for the video track");
  g_object_set(video->transceiver.get(), "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
               nullptr);

  GObjectPtr<GstPad> appsrc_pad(gst_element_get_static_pad(video->appsrc.get(), "src"));
  gst_pad_add_probe(appsrc_pad.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, on_upstream_event,
                    new std::weak_ptr<VideoTrackCore>(video),
                    [](gpointer p) { delete static_cast<std::weak_ptr<VideoTrackCore>*>(p); });

  for (GstElement* element :
       {video->appsrc.get(), video->payloader.get(), video->caps_setter.get()}) {
    gst_element_sync_state_with_parent(element);
  }
  parts.video = video;
  parts.video_stream_id = init.stream_id;
  parts.video_track_id = init.track_id;
  return std::make_shared<VideoTrack>(std::move(video));
}

Status PeerConnection::apply_offer(std::string_view sdp) {
  PeerParts& parts = *parts_;
  if (parts.closed) return fail("peer connection closed");
  auto offered = find_offered_video(sdp);
  if (!offered) return std::unexpected(offered.error());
  parts.offered = *offered;
  if (parts.video) {
    CapsPtr preferences = caps_from(send_preferences(parts.video->ssrc, parts.offered));
    if (!preferences) return fail("the video codec preferences cannot be built");
    // rtx only when the offer has it for our format: webrtcbin would otherwise answer with an
    // rtx format the peer never offered.
    bool rtx = parts.offered && parts.offered->rtx;
    g_object_set(parts.video->transceiver.get(), "codec-preferences", preferences.get(), "do-nack",
                 rtx, nullptr);
    if (!parts.offered) {
      g_object_set(parts.video->transceiver.get(), "direction",
                   GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE, nullptr);
    }
  }
  auto applied = set_description(sdp, true, false);
  if (applied) parts.offer_applied = true;
  return applied;
}

Status PeerConnection::create_answer() {
  PeerParts& parts = *parts_;
  if (parts.closed) return fail("peer connection closed");
  if (!parts.offer_applied) return fail("no offer to answer");
  PromisePtr promise(gst_promise_new());
  g_signal_emit_by_name(parts.webrtcbin.get(), "create-answer", nullptr, promise.get());
  auto reply = wait_promise(promise.get(), "create-answer");
  if (!reply) return std::unexpected(reply.error());
  GstWebRTCSessionDescription* raw_answer = nullptr;
  if (*reply != nullptr) {
    gst_structure_get(*reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw_answer, nullptr);
  }
  SessionDescriptionPtr answer(raw_answer);
  if (!answer) return fail("create-answer: webrtcbin gave no answer");

  if (parts.video) {
    set_video_msid(*answer->sdp, parts.video_stream_id, parts.video_track_id);
    parts.answer_payload_type = first_sending_video_format(*answer->sdp);
    if (parts.offered && parts.answer_payload_type) {
      // The payloader must carry the negotiated type before its first buffer reaches webrtcbin.
      g_object_set(parts.video->payloader.get(), "pt",
                   static_cast<guint>(*parts.answer_payload_type), nullptr);
    }
  }
  auto set = set_description(sdp_text(*answer->sdp), false, true);
  if (!set) return set;
  if (parts.video && parts.offered && parts.answer_payload_type) {
    std::lock_guard lock(parts.video->mutex);
    parts.video->payload_type = parts.answer_payload_type;
  }
  watch_transports();
  return {};
}

Result<uint8_t> PeerConnection::negotiated_payload_type() const {
  const PeerParts& parts = *parts_;
  if (!parts.offered || !parts.answer_payload_type) {
    return fail(
        "no H.264 format with packetization-mode=1 and profile-level-id=42e01f "
        "was negotiated");
  }
  return *parts.answer_payload_type;
}

Result<std::shared_ptr<DataChannel>> PeerConnection::create_data_channel(const std::string& label) {
  PeerParts& parts = *parts_;
  if (parts.closed) return fail("peer connection closed");
  GstWebRTCDataChannel* raw_channel = nullptr;
  g_signal_emit_by_name(parts.webrtcbin.get(), "create-data-channel", label.c_str(), nullptr,
                        &raw_channel);
  GObjectPtr<GstWebRTCDataChannel> channel(raw_channel);
  if (!channel) return fail(fmt::format("data channel \"{}\" cannot be created", label));
  auto channel_core =
      std::make_shared<DataChannelCore>(channel.get(), core_->write_limit, core_->texts);
  channel_core->connect_signals();
  channel_core->configure_from_our_thread();
  {
    std::lock_guard lock(core_->channels_mutex);
    core_->channels.push_back(channel_core);
  }
  return std::make_shared<DataChannel>(std::move(channel_core));
}

Result<std::shared_ptr<VideoReceiver>> PeerConnection::add_video_receiver(
    const std::vector<ReceiveFormat>& formats, bool offer_rtx) {
  PeerParts& parts = *parts_;
  if (parts.closed) return fail("peer connection closed");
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
  g_object_set(transceiver.get(), "do-nack", offer_rtx, nullptr);
  connect_weak(parts.webrtcbin.get(), "pad-added", G_CALLBACK(on_pad_added),
               std::weak_ptr<VideoReceiverCore>(receiver));
  parts.receiver = receiver;
  return std::make_shared<VideoReceiver>(std::move(receiver));
}

Status PeerConnection::create_offer() {
  PeerParts& parts = *parts_;
  if (parts.closed) return fail("peer connection closed");
  PromisePtr promise(gst_promise_new());
  g_signal_emit_by_name(parts.webrtcbin.get(), "create-offer", nullptr, promise.get());
  auto reply = wait_promise(promise.get(), "create-offer");
  if (!reply) return std::unexpected(reply.error());
  GstWebRTCSessionDescription* raw_offer = nullptr;
  if (*reply != nullptr) {
    gst_structure_get(*reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw_offer, nullptr);
  }
  SessionDescriptionPtr offer(raw_offer);
  if (!offer) return fail("create-offer: webrtcbin gave no offer");
  return set_description(sdp_text(*offer->sdp), true, true);
}

Status PeerConnection::apply_answer(std::string_view sdp) {
  if (parts_->closed) return fail("peer connection closed");
  auto applied = set_description(sdp, false, false);
  if (applied) watch_transports();
  return applied;
}

std::optional<std::string> PeerConnection::local_description() const {
  if (parts_->closed) return std::nullopt;
  GstWebRTCSessionDescription* raw = nullptr;
  g_object_get(parts_->webrtcbin.get(), "local-description", &raw, nullptr);
  SessionDescriptionPtr description(raw);
  if (!description || description->sdp == nullptr) return std::nullopt;
  return sdp_text(*description->sdp);
}

Status PeerConnection::set_description(std::string_view sdp, bool offer, bool local) {
  const char* what = local ? "set-local-description" : "set-remote-description";
  GstSDPMessage* raw_message = nullptr;
  std::string text(sdp);
  if (gst_sdp_message_new_from_text(text.c_str(), &raw_message) != GST_SDP_OK) {
    return fail(fmt::format("{}: not a session description", what));
  }
  SessionDescriptionPtr description(gst_webrtc_session_description_new(
      offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, raw_message));
  PromisePtr promise(gst_promise_new());
  g_signal_emit_by_name(parts_->webrtcbin.get(), what, description.get(), promise.get());
  auto reply = wait_promise(promise.get(), what);
  if (!reply) return std::unexpected(reply.error());
  return {};
}

void PeerConnection::watch_transports() {
  PeerParts& parts = *parts_;
  std::vector<GObjectPtr<GstWebRTCDTLSTransport>> found;
  auto keep = [&](GstWebRTCDTLSTransport* transport) {
    GObjectPtr<GstWebRTCDTLSTransport> owned(transport);
    if (!owned) return;
    for (const auto& known : parts.transports) {
      if (known.get() == owned.get()) return;
    }
    for (const auto& known : found) {
      if (known.get() == owned.get()) return;
    }
    found.push_back(std::move(owned));
  };

  GArray* raw_transceivers = nullptr;
  g_signal_emit_by_name(parts.webrtcbin.get(), "get-transceivers", &raw_transceivers);
  if (raw_transceivers != nullptr) {
    for (guint i = 0; i < raw_transceivers->len; ++i) {
      auto* transceiver = g_array_index(raw_transceivers, GstWebRTCRTPTransceiver*, i);
      GstWebRTCRTPSender* sender = nullptr;
      GstWebRTCRTPReceiver* receiver = nullptr;
      g_object_get(transceiver, "sender", &sender, "receiver", &receiver, nullptr);
      GObjectPtr<GstWebRTCRTPSender> owned_sender(sender);
      GObjectPtr<GstWebRTCRTPReceiver> owned_receiver(receiver);
      GstWebRTCDTLSTransport* transport = nullptr;
      if (sender != nullptr) {
        g_object_get(sender, "transport", &transport, nullptr);
        keep(transport);
      }
      if (receiver != nullptr) {
        transport = nullptr;
        g_object_get(receiver, "transport", &transport, nullptr);
        keep(transport);
      }
    }
    g_array_unref(raw_transceivers);
  }
  GObject* raw_sctp = nullptr;
  g_object_get(parts.webrtcbin.get(), "sctp-transport", &raw_sctp, nullptr);
  GObjectPtr<GObject> sctp(raw_sctp);
  if (sctp) {
    GstWebRTCDTLSTransport* transport = nullptr;
    g_object_get(sctp.get(), "transport", &transport, nullptr);
    keep(transport);
  }

  std::weak_ptr<PeerCore> weak = core_;
  for (auto& transport : found) {
    connect_weak(transport.get(), "notify::state", G_CALLBACK(on_transport_state_notify), weak);
    parts.transports.push_back(std::move(transport));
  }
}

void PeerConnection::report(ConnectionState state) {
  PeerParts& parts = *parts_;
  // After a loss the session is over for us: later states would only repeat it.
  if (parts.lost_reported || state == parts.reported_state) return;
  parts.reported_state = state;
  parts.lost_reported = is_lost(state);
  if (state == ConnectionState::connected) {
    // A peer that vanishes before its first RTCP packet reaches us (a loaded machine showed it
    // within 40 ms of connecting) must fall silent too: the silence counts from the connection
    // until a packet comes. A live peer sends its first one within a few hundred milliseconds.
    int64_t none = -1;
    core_->last_rtcp_ns.compare_exchange_strong(none, steady_now_ns());
  }
  parts.handler->on_connection_state_change(state);
}

void PeerConnection::handle(PeerSignal& signal) {
  PeerParts& parts = *parts_;
  switch (signal.kind) {
    case PeerSignal::Kind::wake:
      break;
    case PeerSignal::Kind::connection_state: {
      GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
      g_object_get(parts.webrtcbin.get(), "connection-state", &state, nullptr);
      report(from_gst(state));
      break;
    }
    case PeerSignal::Kind::gathering_state: {
      GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
      g_object_get(parts.webrtcbin.get(), "ice-gathering-state", &state, nullptr);
      IceGatheringState gathering = from_gst(state);
      if (gathering != parts.reported_gathering) {
        parts.reported_gathering = gathering;
        parts.handler->on_ice_gathering_state_change(gathering);
      }
      break;
    }
    case PeerSignal::Kind::transport_state:
      for (const auto& transport : parts.transports) {
        GstWebRTCDTLSTransportState state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
        g_object_get(transport.get(), "state", &state, nullptr);
        // webrtcbin keeps saying "connected" after the peer closes; its DTLS transport does not.
        if (state == GST_WEBRTC_DTLS_TRANSPORT_STATE_CLOSED) report(ConnectionState::disconnected);
        if (state == GST_WEBRTC_DTLS_TRANSPORT_STATE_FAILED) report(ConnectionState::failed);
      }
      break;
    case PeerSignal::Kind::data_channel:
      signal.channel->configure_from_our_thread();
      parts.handler->on_data_channel(std::make_shared<DataChannel>(std::move(signal.channel)));
      break;
    case PeerSignal::Kind::bus_error:
      handle_error(signal);
      break;
  }
}

void PeerConnection::handle_error(const PeerSignal& signal) {
  PeerParts& parts = *parts_;
  if (parts.video) {
    GstObject* source = signal.source.get();
    if (source == GST_OBJECT(parts.video->appsrc.get()) ||
        source == GST_OBJECT(parts.video->payloader.get()) ||
        source == GST_OBJECT(parts.video->caps_setter.get())) {
      std::lock_guard lock(parts.video->mutex);
      if (!parts.video->failure) parts.video->failure = signal.text;
      return;
    }
  }
  // The transport's elements fail when the peer goes away (sctpenc cannot write any more): the
  // end of the session rather than a fault of ours.
  if (parts.reported_state == ConnectionState::connected) {
    report(ConnectionState::disconnected);
  } else {
    report(ConnectionState::failed);
  }
}

void PeerConnection::run_events() {
  PeerParts& parts = *parts_;
  while (!parts.stopping.load()) {
    std::optional<PeerSignal> signal = parts.signals.receive_for(EVENT_TICK);
    if (parts.stopping.load()) break;
    if (signal) handle(*signal);
    int64_t last_rtcp = core_->last_rtcp_ns.load();
    if (last_rtcp >= 0 && !parts.lost_reported &&
        steady_now_ns() - last_rtcp >
            std::chrono::nanoseconds(parts.config.rtcp_silence_limit).count()) {
      report(ConnectionState::disconnected);
    }
  }
}

void PeerConnection::say_goodbye(const std::vector<std::shared_ptr<DataChannelCore>>& channels) {
  // A live peer answers the reset of each channel's SCTP stream at once and so learns that the
  // session is over; a vanished one never answers, hence the short limit.
  constexpr auto limit = std::chrono::milliseconds(200);
  bool waiting = false;
  for (const auto& channel : channels) waiting = channel->start_closing() || waiting;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (waiting && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    waiting = std::any_of(channels.begin(), channels.end(),
                          [](const auto& channel) { return !channel->has_ended(); });
  }
}

void PeerConnection::close() {
  if (!parts_ || parts_->closed) return;
  PeerParts& parts = *parts_;
  parts.closed = true;

  if (parts.event_thread.joinable()) {
    parts.stopping.store(true);
    core_->post({PeerSignal::Kind::wake, {}, {}, {}});
    parts.event_thread.join();
  }

  std::vector<std::shared_ptr<DataChannelCore>> channels;
  if (core_) {
    std::lock_guard lock(core_->channels_mutex);
    core_->closed = true;
    channels.swap(core_->channels);
  }
  say_goodbye(channels);
  // Sends in progress finish first; after this no user call reaches GStreamer.
  for (auto& channel : channels) channel->detach();
  if (parts.video) {
    std::lock_guard lock(parts.video->mutex);
    parts.video->closed = true;
  }

  // From our own thread, never from a callback: the pipeline's threads stop here. They go back
  // to GLib's shared thread pool, which keeps each idle for 0.5 s before ending it, in case new
  // work comes (the next session's pipeline may take them over); nothing waits for that.
  if (parts.pipeline) gst_element_set_state(parts.pipeline.get(), GST_STATE_NULL);
  if (parts.pipeline) {
    GObjectPtr<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(parts.pipeline.get())));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
  }
  parts.transports.clear();
  parts.rtpbin.reset();
  parts.webrtcbin.reset();
  parts.pipeline.reset();
  parts.handler.reset();
}

}  // namespace qa::webrtc
