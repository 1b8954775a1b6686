/*
 * Watches the pipeline for an element made by the sctpdec factory and puts a probe on its sink pad
 * that passes every buffer through a Gate. Each Gate owns a SctpStreamCount with the core's stream
 * limit behind a mutex, so the count and the refused flag stay consistent if the probe runs on
 * more than one thread. Refused buffers are dropped, and only the first refusal posts a signal to
 * the core.
 */
#include "webrtc/sctp_gate.h"

#include <mutex>

#include "webrtc/peer_parts.h"
#include "webrtc/sctp_streams.h"

namespace qa::webrtc {

namespace {

class Gate {
 public:
  Gate(size_t limit, std::weak_ptr<PeerCore> core) : count_(limit), core_(std::move(core)) {}

  bool admit(GstBuffer* buffer) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return true;
    std::span<const uint8_t> packet(map.data, map.size);
    bool newly_refused = false;
    bool admitted = false;
    {
      std::lock_guard lock(mutex_);
      // Reading the refused flag before counting makes newly_refused true only for the packet that
      // passes the limit. Later packets are refused with the flag already set, so the core hears
      // of it once.
      const bool was_refused = count_.refused();
      admitted = count_.admit(packet);
      newly_refused = !admitted && !was_refused;
    }
    // The buffer is unmapped and the signal posted after the lock is released, so the mutex is
    // never held while the core's queue is reached.
    gst_buffer_unmap(buffer, &map);
    if (newly_refused) {
      if (auto core = core_.lock()) core->post({PeerSignal::Kind::too_many_streams, {}, {}, {}});
    }
    return admitted;
  }

 private:
  std::mutex mutex_;
  SctpStreamCount count_;  // guarded by mutex_
  std::weak_ptr<PeerCore> core_;
};

GstPadProbeReturn on_sctp_packets(GstPad*, GstPadProbeInfo* info, gpointer user_data) {
  auto& gate = *static_cast<Gate*>(user_data);
  bool admitted = true;
  if ((info->type & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
    admitted = gate.admit(GST_PAD_PROBE_INFO_BUFFER(info));
  } else if ((info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0) {
    // In a list, counting stops at the first refused buffer and the whole list is dropped,
    // including any buffers before it that were admitted and counted.
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    const guint length = gst_buffer_list_length(list);
    for (guint i = 0; i < length && admitted; ++i) {
      admitted = gate.admit(gst_buffer_list_get(list, i));
    }
  }
  return admitted ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

bool is_sctp_decoder(GstElement* element) {
  GstElementFactory* factory = gst_element_get_factory(element);
  return factory != nullptr &&
         g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "sctpdec") == 0;
}

// webrtcbin adds its SCTP elements while it applies a description, on its own thread; adding a
// probe to the decoder's pad is all that is done here.
void on_element_added(GstBin*, GstBin*, GstElement* element, gpointer user_data) {
  if (!is_sctp_decoder(element)) return;
  auto core = lock_target<PeerCore>(user_data);
  if (!core) return;
  GstPad* sink = gst_element_get_static_pad(element, "sink");
  if (sink == nullptr) return;
  gst_pad_add_probe(
      sink,
      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      on_sctp_packets, new Gate(core->stream_limit, core),
      [](gpointer p) { delete static_cast<Gate*>(p); });
  gst_object_unref(sink);
}

}  // namespace

void guard_sctp_streams(GstElement* pipeline, const std::weak_ptr<PeerCore>& core) {
  connect_weak(pipeline, "deep-element-added", G_CALLBACK(on_element_added), core);
}

}  // namespace qa::webrtc
