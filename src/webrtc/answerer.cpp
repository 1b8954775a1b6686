// The answering side of a PeerConnection: what the agent does with a console's offer.

#include "webrtc/liveness.h"
#include "webrtc/peer_connection.h"
#include "webrtc/peer_parts.h"
#include "webrtc/sdp_edit.h"
#include "webrtc/video_sender.h"

namespace qa::webrtc {

// Allows one video track per connection. The stream and track ids are kept so that create_answer
// can write them into the answer's msid.
Result<std::shared_ptr<VideoTrack>> PeerConnection::add_video_track(const VideoTrackInit& init) {
  PeerParts& parts = *parts_;
  if (parts.closed) return fail("peer connection closed");
  if (parts.video) return fail("the peer connection already has a video track");
  auto video = add_video_sender(parts.pipeline.get(), parts.webrtcbin.get(), init);
  if (!video) return std::unexpected(video.error());
  parts.video = *video;
  parts.video_stream_id = init.stream_id;
  parts.video_track_id = init.track_id;
  return std::make_shared<VideoTrack>(std::move(*video));
}

Status PeerConnection::apply_offer(std::string_view sdp) {
  PeerParts& parts = *parts_;
  if (parts.closed) return fail("peer connection closed");
  // The offer's video is parsed before anything is set, so an unparsable offer fails without
  // touching webrtcbin.
  auto offered = find_offered_video(sdp);
  if (!offered) return std::unexpected(offered.error());
  parts.offered = *offered;
  if (parts.video) {
    if (auto preferred = prefer_offered_video(*parts.video, parts.offered); !preferred) {
      return preferred;
    }
  }
  auto applied = set_description(sdp, true, false);
  // offer_applied is set only when the remote description was applied, and create_answer refuses
  // to run without it.
  if (applied) parts.offer_applied = true;
  return applied;
}

Status PeerConnection::create_answer() {
  PeerParts& parts = *parts_;
  if (parts.closed) return fail("peer connection closed");
  if (!parts.offer_applied) return fail("no offer to answer");
  auto created = create_description(parts.webrtcbin.get(), "create-answer", "answer");
  if (!created) return std::unexpected(created.error());
  SessionDescriptionPtr answer = std::move(*created);

  if (parts.video) {
    // The msid and the sending format are taken from the answer before it is set locally, so the
    // description applied carries the session's ids.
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
  // payload_type is published under the sender's mutex only after the local description has been
  // set; if setting it fails, the previous value stays.
  if (parts.video && parts.offered && parts.answer_payload_type) {
    std::lock_guard lock(parts.video->mutex);
    parts.video->payload_type = parts.answer_payload_type;
  }
  watch_transports(parts.webrtcbin.get(), parts.transports, core_);
  return {};
}

// Fails both when no acceptable video was found in the offer and when the answer had no sending
// video format.
Result<uint8_t> PeerConnection::negotiated_payload_type() const {
  const PeerParts& parts = *parts_;
  if (!parts.offered || !parts.answer_payload_type) {
    return fail(
        "no H.264 format with packetization-mode=1 and profile-level-id=42e01f "
        "was negotiated");
  }
  return *parts.answer_payload_type;
}

}  // namespace qa::webrtc
