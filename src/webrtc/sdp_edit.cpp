/*
 * Reads and edits the video m-lines of a parsed GstSDPMessage in place. A direction test decides
 * which m-lines count as sending. The first video m-line yields its first payload type when it
 * sends, every sending video m-line gets its msid rewritten, and the message can be turned back
 * into text.
 */
#include "webrtc/sdp_edit.h"

#include <fmt/format.h>

#include <charconv>
#include <string_view>
#include <vector>

namespace qa::webrtc {
namespace {

bool is_sending(const GstSDPMedia* media) {
  // Port 0 marks a rejected m-line. Otherwise the first direction attribute found decides, and the
  // scan stops there.
  if (gst_sdp_media_get_port(media) == 0) return false;
  for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
    std::string_view key = gst_sdp_media_get_attribute(media, i)->key;
    if (key == "sendonly" || key == "sendrecv") return true;
    if (key == "recvonly" || key == "inactive") return false;
  }
  return true;  // no direction attribute means sendrecv
}

bool is_video(const GstSDPMedia* media) {
  return std::string_view(gst_sdp_media_get_media(media)) == "video";
}

}  // namespace

std::optional<uint8_t> first_sending_video_format(const GstSDPMessage& sdp) {
  for (guint m = 0; m < gst_sdp_message_medias_len(&sdp); ++m) {
    const GstSDPMedia* media = gst_sdp_message_get_media(&sdp, m);
    // Only the first video m-line is looked at: if it does not send, the result is empty even when
    // a later video m-line does.
    if (!is_video(media)) continue;
    if (!is_sending(media) || gst_sdp_media_formats_len(media) == 0) return std::nullopt;
    std::string_view format = gst_sdp_media_get_format(media, 0);
    unsigned pt = 0;
    // The format must be a whole decimal number up to 127: "96" gives 96, while "96x" or "128"
    // give nothing.
    auto [end, ec] = std::from_chars(format.data(), format.data() + format.size(), pt);
    if (ec != std::errc() || end != format.data() + format.size() || pt > 127) return std::nullopt;
    return static_cast<uint8_t>(pt);
  }
  return std::nullopt;
}

void set_video_msid(GstSDPMessage& sdp, const std::string& stream_id, const std::string& track_id) {
  std::string msid = fmt::format("{} {}", stream_id, track_id);
  for (guint m = 0; m < gst_sdp_message_medias_len(&sdp); ++m) {
    // The media is reached through a const getter, so this cast is what lets it be changed in
    // place.
    auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(&sdp, m));
    if (!is_video(media) || !is_sending(media)) continue;
    bool has_msid = false;
    for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
      const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, i);
      std::string_view key = attribute->key;
      std::string_view value = attribute->value != nullptr ? attribute->value : "";
      if (key == "msid") {
        has_msid = true;
        GstSDPAttribute replacement;
        gst_sdp_attribute_set(&replacement, "msid", msid.c_str());
        gst_sdp_media_replace_attribute(media, i, &replacement);
      } else if (key == "ssrc") {
        // "<ssrc> msid:<stream> <track>"
        size_t space = value.find(' ');
        // Only ssrc attributes whose value carries msid after the first space are rewritten: "1234
        // msid:a b" becomes "1234 msid:<stream> <track>", and one like "1234 cname:x" is left
        // alone.
        if (space == std::string_view::npos || value.substr(space + 1, 5) != "msid:") continue;
        std::string rewritten = fmt::format("{} msid:{}", value.substr(0, space), msid);
        GstSDPAttribute replacement;
        gst_sdp_attribute_set(&replacement, "ssrc", rewritten.c_str());
        gst_sdp_media_replace_attribute(media, i, &replacement);
      }
    }
    if (!has_msid) gst_sdp_media_add_attribute(media, "msid", msid.c_str());
  }
}

std::string sdp_text(const GstSDPMessage& sdp) {
  GCharPtr text(gst_sdp_message_as_text(&sdp));
  return text ? std::string(text.get()) : std::string();
}

}  // namespace qa::webrtc
