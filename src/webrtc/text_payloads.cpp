/*
 * Keeps the raw bytes of each text message that sctpdec pushes on a stream, so that when the
 * message later arrives as text, take can return the recorded payload in its place. Records queue
 * per stream in arrival order. Each record is charged against a per-stream cap and a shared
 * ByteBudget, and a stream that exceeds either is marked dropped. The hooks chain from webrtcbin's
 * deep-element-added to sctpdec's pad-added to a buffer probe, and each holds only a weak
 * reference to the store.
 */
#include "webrtc/text_payloads.h"

#include <gst/sctp/sctpreceivemeta.h>

#include <cstdio>

#include "webrtc/gst_support.h"

namespace qa::webrtc {

TextPayloads::TextPayloads(std::shared_ptr<ByteBudget> budget) : budget_(std::move(budget)) {}

void TextPayloads::record(uint32_t stream, std::string payload) {
  const size_t cost = payload.size() + kEventCost;
  std::lock_guard lock(mutex_);
  Stream& slot = streams_[stream];
  if (slot.dropped) return;
  std::optional<BudgetShare> share;
  // Comparing cost against the room left, rather than adding it to the held bytes, cannot
  // overflow. The room never goes negative, because every addition passes this test.
  if (cost <= kMaxHeldPerStream - slot.bytes) share = budget_->take(cost);
  if (!share) {
    // Gives the stream's shares back at once.
    slot = Stream{{}, 0, true};
    return;
  }
  slot.bytes += cost;
  slot.records.push_back({std::move(payload), std::move(*share)});
}

void TextPayloads::reset(uint32_t stream) {
  std::lock_guard lock(mutex_);
  streams_.erase(stream);
}

std::optional<std::string> TextPayloads::take(uint32_t stream, std::string_view text) {
  std::lock_guard lock(mutex_);
  auto it = streams_.find(stream);
  if (it == streams_.end()) return std::string(text);
  Stream& slot = it->second;
  if (slot.dropped) return std::nullopt;
  if (slot.records.empty()) return std::string(text);
  Record oldest = std::move(slot.records.front());
  slot.records.pop_front();
  slot.bytes -= oldest.share.bytes();
  // When the payload holds no NUL, find gives npos and the whole payload is compared.
  const std::string_view before_nul =
      std::string_view(oldest.payload).substr(0, oldest.payload.find('\0'));
  if (before_nul != text) {
    // Out of step (a message webrtcbin dropped): what is recorded cannot be matched any more.
    slot.records.clear();
    slot.bytes = 0;
    return std::string(text);
  }
  // The full recorded payload is returned, including any bytes after a NUL.
  return std::move(oldest.payload);
}

namespace {

using WeakTexts = std::weak_ptr<TextPayloads>;

GstPadProbeReturn on_sctp_buffer(GstPad* pad, GstPadProbeInfo* info, gpointer user_data) {
  GstBuffer* buffer = gst_pad_probe_info_get_buffer(info);
  auto texts = static_cast<WeakTexts*>(user_data)->lock();
  if (buffer == nullptr || !texts) return GST_PAD_PROBE_OK;
  const GstSctpReceiveMeta* meta = gst_sctp_buffer_get_receive_meta(buffer);
  if (meta == nullptr || meta->ppid != TextPayloads::kTextPpid) return GST_PAD_PROBE_OK;
  unsigned stream = 0;
  // The stream id comes from the pad name: "src_3" gives 3. The probe always returns OK, so it
  // only observes and never drops a buffer.
  if (std::sscanf(GST_PAD_NAME(pad), "src_%u", &stream) != 1) return GST_PAD_PROBE_OK;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
  texts->record(stream, std::string(reinterpret_cast<const char*>(map.data), map.size));
  gst_buffer_unmap(buffer, &map);
  return GST_PAD_PROBE_OK;
}

// sctpdec adds one source pad per stream of the peer, before it pushes the stream's first
// message; webrtcbin links it to the stream's channel.
void on_sctpdec_pad_added(GstElement*, GstPad* pad, gpointer user_data) {
  auto texts = lock_target<TextPayloads>(user_data);
  unsigned stream = 0;
  if (!texts || std::sscanf(GST_PAD_NAME(pad), "src_%u", &stream) != 1) return;
  texts->reset(stream);
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, on_sctp_buffer,
                    new WeakTexts(*static_cast<WeakTexts*>(user_data)),
                    [](gpointer p) { delete static_cast<WeakTexts*>(p); });
}

void on_element_added(GstBin*, GstBin*, GstElement* element, gpointer user_data) {
  GstElementFactory* factory = gst_element_get_factory(element);
  if (factory == nullptr || g_strcmp0(GST_OBJECT_NAME(factory), "sctpdec") != 0) return;
  connect_weak(element, "pad-added", G_CALLBACK(on_sctpdec_pad_added),
               *static_cast<WeakTexts*>(user_data));
}

}  // namespace

void watch_text_payloads(GstElement* webrtcbin, const std::shared_ptr<TextPayloads>& texts) {
  connect_weak(webrtcbin, "deep-element-added", G_CALLBACK(on_element_added), WeakTexts(texts));
}

}  // namespace qa::webrtc
