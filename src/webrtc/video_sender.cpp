#include "webrtc/video_sender.h"

#include <fmt/format.h>

#include "webrtc/media_cores.h"

namespace qa::webrtc {

namespace {

GstPadProbeReturn on_upstream_event(GstPad*, GstPadProbeInfo* info, gpointer user_data) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event != nullptr && gst_event_has_name(event, "GstForceKeyUnit")) {
    if (auto video = lock_target<VideoTrackCore>(user_data)) video->key_frame_requested = true;
  }
  return GST_PAD_PROBE_OK;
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

}  // namespace

Result<std::shared_ptr<VideoTrackCore>> add_video_sender(GstElement* pipeline,
                                                         GstElement* webrtcbin,
                                                         const VideoTrackInit& init) {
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

  GstBin* bin = GST_BIN(pipeline);
  for (GstElement* element :
       {video->appsrc.get(), video->payloader.get(), video->caps_setter.get()}) {
    gst_bin_add(bin, element);
  }
  if (!gst_element_link_many(video->appsrc.get(), video->payloader.get(), video->caps_setter.get(),
                             nullptr)) {
    return fail("the video elements cannot be linked");
  }
  video->webrtc_pad = GObjectPtr<GstPad>(gst_element_request_pad_simple(webrtcbin, "sink_%u"));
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

  // The peer's key-frame requests (PLI, FIR) come up from webrtcbin as force-key-unit events.
  GObjectPtr<GstPad> appsrc_pad(gst_element_get_static_pad(video->appsrc.get(), "src"));
  gst_pad_add_probe(appsrc_pad.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, on_upstream_event,
                    new std::weak_ptr<VideoTrackCore>(video),
                    [](gpointer p) { delete static_cast<std::weak_ptr<VideoTrackCore>*>(p); });

  for (GstElement* element :
       {video->appsrc.get(), video->payloader.get(), video->caps_setter.get()}) {
    gst_element_sync_state_with_parent(element);
  }
  return video;
}

Status prefer_offered_video(VideoTrackCore& video, const std::optional<OfferedVideo>& offered) {
  CapsPtr preferences = caps_from(send_preferences(video.ssrc, offered));
  if (!preferences) return fail("the video codec preferences cannot be built");
  // rtx only when the offer has it for our format: webrtcbin would otherwise answer with an
  // rtx format the peer never offered.
  bool rtx = offered && offered->rtx;
  g_object_set(video.transceiver.get(), "codec-preferences", preferences.get(), "do-nack", rtx,
               nullptr);
  if (!offered) {
    g_object_set(video.transceiver.get(), "direction",
                 GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE, nullptr);
  }
  return {};
}

}  // namespace qa::webrtc
