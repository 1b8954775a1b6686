#include "webrtc/warm_up.h"

#include <array>

#include "webrtc/gst_support.h"

namespace qa::webrtc {

Status warm_up_stack() {
  if (auto ready = ensure_gstreamer(); !ready) return ready;
  // Creating an element loads its plugin for good; the DTLS decoder's first instance generates
  // the process's certificate (an RSA key: the slow part).
  static constexpr std::array elements = {
      "webrtcbin",  "rtpbin",    "nicesrc",    "nicesink",       "dtlssrtpenc", "dtlssrtpdec",
      "sctpenc",    "sctpdec",   "srtpenc",    "srtpdec",        "appsrc",      "rtph264pay",
      "capssetter", "rtpfunnel", "rtprtxsend", "rtpjitterbuffer"};
  for (const char* name : elements) {
    // Missing optional helpers are webrtcbin's to report when it needs them.
    (void)make_element(name);
  }
  return {};
}

}  // namespace qa::webrtc
