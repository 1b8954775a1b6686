#pragma once

#include "core/error.h"

namespace qa::webrtc {

// Does ahead of time what the first peer connection of a process would otherwise do while the
// user waits: starts GStreamer, loads the plugins behind webrtcbin and lets the DTLS elements make
// the certificate that every later connection of the process shares. Safe to call from any
// thread, and again; fails as the first peer connection would.
Status warm_up_stack();

}  // namespace qa::webrtc
