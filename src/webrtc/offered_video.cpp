/*
 * Parses an SDP offer with GStreamer's SDP parser and picks, from its first video m-line, the
 * first H.264 format this side can send. formats_of gathers each payload type's rtpmap encoding
 * and fmtp parameters into one map, and is_wanted_h264 tests those formats in the m-line's order.
 * The chosen type then decides whether a matching rtx format exists. collect_extensions adds the
 * offer's ids for the four header extensions of interest, taking media-level declarations before
 * session-level ones.
 */
#include "webrtc/offered_video.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

#include "webrtc/gst_support.h"

namespace qa::webrtc {
namespace {

// The sizes are compared first, so std::equal never reads past the end of b.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return g_ascii_tolower(x) == g_ascii_tolower(y);
         });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && g_ascii_isspace(text.front())) text.remove_prefix(1);
  while (!text.empty() && g_ascii_isspace(text.back())) text.remove_suffix(1);
  return text;
}

// The whole text must be a number: "96" gives 96, while "96a" or an empty text give nullopt
// because from_chars fails or stops early.
std::optional<int> parse_int(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "<pt> <rest>" of an rtpmap or fmtp attribute.
std::optional<std::pair<int, std::string_view>> split_format(std::string_view value) {
  // For "96 H264/90000" the split gives {96, "H264/90000"}, and a value without a space is
  // rejected.
  size_t space = value.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto pt = parse_int(value.substr(0, space));
  if (!pt) return std::nullopt;
  return std::pair{*pt, trim(value.substr(space + 1))};
}

// "a=b;c=d" into a map with lower-case keys.
std::map<std::string, std::string, std::less<>> parse_fmtp(std::string_view params) {
  std::map<std::string, std::string, std::less<>> result;
  while (!params.empty()) {
    size_t semi = params.find(';');
    std::string_view item = trim(params.substr(0, semi));
    // The last item has no ';', so the remaining text becomes empty and the loop ends.
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    size_t eq = item.find('=');
    // Items without '=' are skipped, and a repeated key keeps its last value.
    if (eq == std::string_view::npos) continue;
    std::string key(trim(item.substr(0, eq)));
    std::transform(key.begin(), key.end(), key.begin(), g_ascii_tolower);
    result[key] = std::string(trim(item.substr(eq + 1)));
  }
  return result;
}

struct Format {
  std::string encoding;  // "H264/90000"
  std::map<std::string, std::string, std::less<>> params;
};

// An rtpmap and an fmtp for the same payload type fill two fields of one entry, in whichever order
// they come. A type with only an fmtp keeps an empty encoding and so never matches.
std::map<int, Format> formats_of(const GstSDPMedia* media) {
  std::map<int, Format> formats;
  for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
    const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, i);
    if (attribute->value == nullptr) continue;
    std::string_view key = attribute->key;
    if (key != "rtpmap" && key != "fmtp") continue;
    auto split = split_format(attribute->value);
    if (!split) continue;
    if (key == "rtpmap") {
      formats[split->first].encoding = std::string(split->second);
    } else {
      formats[split->first].params = parse_fmtp(split->second);
    }
  }
  return formats;
}

bool is_wanted_h264(const Format& format) {
  auto get = [&](std::string_view key) -> std::string_view {
    auto it = format.params.find(key);
    return it == format.params.end() ? std::string_view() : std::string_view(it->second);
  };
  // Missing parameters read as empty and fail the comparison, so a format without an fmtp is never
  // wanted.
  return iequals(format.encoding, "H264/90000") && get("packetization-mode") == "1" &&
         iequals(get("profile-level-id"), "42e01f");
}

void collect_extensions(const GstSDPMessage* message, const GstSDPMedia* media,
                        std::vector<HeaderExtension>& out) {
  static constexpr std::array wanted = {kExtMid, kExtStreamId, kExtRepairedStreamId,
                                        kExtTransportCc};
  auto take = [&](const GstSDPAttribute* attribute) {
    if (std::string_view(attribute->key) != "extmap" || attribute->value == nullptr) return;
    std::string_view value = trim(attribute->value);
    size_t space = value.find(' ');
    if (space == std::string_view::npos) return;
    std::string_view id_part = value.substr(0, space);
    // For "3/sendonly uri" the direction suffix is cut off, leaving id 3. The uri is likewise cut
    // at its first space, which drops any extension attributes.
    id_part = id_part.substr(0, id_part.find('/'));
    std::string_view uri = trim(value.substr(space + 1));
    uri = uri.substr(0, uri.find(' '));
    auto id = parse_int(id_part);
    if (!id || *id < 1 || *id > 255) return;
    if (std::find(wanted.begin(), wanted.end(), uri) == wanted.end()) return;
    bool seen =
        std::any_of(out.begin(), out.end(), [&](const HeaderExtension& e) { return e.uri == uri; });
    // Only the first declaration of each uri is kept, so a media-level id wins over a
    // session-level one for the same uri.
    if (!seen) out.push_back({*id, std::string(uri)});
  };
  for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
    take(gst_sdp_media_get_attribute(media, i));
  }
  // Extensions may also be declared once for the whole session.
  for (guint i = 0; i < gst_sdp_message_attributes_len(message); ++i) {
    take(gst_sdp_message_get_attribute(message, i));
  }
}

}  // namespace

Result<std::optional<OfferedVideo>> find_offered_video(std::string_view sdp) {
  GstSDPMessage* raw = nullptr;
  gst_sdp_message_new(&raw);
  SdpMessagePtr message(raw);
  // A parse failure, or a message without any m-line, is an error. A valid description with no
  // video line yields nullopt instead.
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()),
                                   static_cast<guint>(sdp.size()), message.get()) != GST_SDP_OK ||
      gst_sdp_message_medias_len(message.get()) == 0) {
    return fail("the offer is not a session description");
  }

  const GstSDPMedia* video = nullptr;
  for (guint i = 0; i < gst_sdp_message_medias_len(message.get()); ++i) {
    const GstSDPMedia* media = gst_sdp_message_get_media(message.get(), i);
    if (std::string_view(gst_sdp_media_get_media(media)) == "video") {
      video = media;
      break;
    }
  }
  if (video == nullptr) return std::nullopt;

  std::map<int, Format> formats = formats_of(video);
  std::optional<int> chosen;
  // Formats are tried in the m-line's order and the loop stops at the first match. Payload types
  // outside 0..127 are skipped.
  for (guint i = 0; i < gst_sdp_media_formats_len(video) && !chosen; ++i) {
    auto pt = parse_int(gst_sdp_media_get_format(video, i));
    if (!pt || *pt < 0 || *pt > 127) continue;
    auto it = formats.find(*pt);
    if (it != formats.end() && is_wanted_h264(it->second)) chosen = *pt;
  }
  if (!chosen) return std::nullopt;

  OfferedVideo result;
  result.payload_type = static_cast<uint8_t>(*chosen);
  std::string apt = std::to_string(*chosen);
  // rtx is true only when some rtx/90000 format's apt equals the chosen type as text, e.g. apt=96
  // for a chosen 96. Because the comparison is textual, "096" would not match.
  result.rtx = std::any_of(formats.begin(), formats.end(), [&](const auto& entry) {
    const Format& format = entry.second;
    auto it = format.params.find("apt");
    return iequals(format.encoding, "rtx/90000") && it != format.params.end() && it->second == apt;
  });
  collect_extensions(message.get(), video, result.extensions);
  return result;
}

}  // namespace qa::webrtc
