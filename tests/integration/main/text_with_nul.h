#pragma once

// A text message with a NUL byte inside, as a browser sends one. webrtcbin can only send text as
// a C string, so the test sends it as binary behind a marker, and a probe on every sctpenc of the
// process strips the marker and gives the message the SCTP identifier of text.

#include <gst/gst.h>
#include <gst/sctp/sctpsendmeta.h>

#include <cstring>
#include <string>
#include <string_view>

#include "webrtc/data_channel.h"

namespace qa::test {

inline constexpr std::string_view kTextMarker =
    "\x7f"
    "as-text:";

inline GstPadProbeReturn retag_as_text(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstBuffer* buffer = gst_pad_probe_info_get_buffer(info);
  if (buffer == nullptr || gst_buffer_get_size(buffer) <= kTextMarker.size()) {
    return GST_PAD_PROBE_OK;
  }
  char head[16] = {};
  gst_buffer_extract(buffer, 0, head, kTextMarker.size());
  if (std::string_view(head, kTextMarker.size()) != kTextMarker) return GST_PAD_PROBE_OK;
  buffer = gst_buffer_make_writable(buffer);
  gst_buffer_resize(buffer, static_cast<gssize>(kTextMarker.size()), -1);
  if (GstSctpSendMeta* meta = gst_sctp_buffer_get_send_meta(buffer)) meta->ppid = 51;
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  return GST_PAD_PROBE_OK;
}

inline gboolean on_any_pad_added(GSignalInvocationHint*, guint count, const GValue* values,
                                 gpointer) {
  if (count < 2) return TRUE;
  auto* element = GST_ELEMENT(g_value_get_object(&values[0]));
  auto* pad = GST_PAD(g_value_get_object(&values[1]));
  GstElementFactory* factory = gst_element_get_factory(element);
  if (factory != nullptr && g_strcmp0(GST_OBJECT_NAME(factory), "sctpenc") == 0 &&
      GST_PAD_DIRECTION(pad) == GST_PAD_SINK) {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, retag_as_text, nullptr, nullptr);
  }
  return TRUE;  // stay installed
}

// Call before the peers are created.
inline void allow_text_with_nul() {
  static const bool installed = [] {
    gst_init(nullptr, nullptr);
    g_signal_add_emission_hook(g_signal_lookup("pad-added", GST_TYPE_ELEMENT), 0, on_any_pad_added,
                               nullptr, nullptr);
    return true;
  }();
  (void)installed;
}

inline Status send_text_with_nul(webrtc::DataChannel& channel, std::string_view text) {
  return channel.send_binary(std::string(kTextMarker) + std::string(text));
}

}  // namespace qa::test
