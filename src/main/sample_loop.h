#pragma once

// The running part of a session: every encoded picture becomes one video sample until the peer is
// lost, the user ends the session, or the capture stops.

#include <chrono>
#include <functional>

#include "core/error.h"
#include "core/queue.h"
#include "core/session_notification.h"
#include "main/session_event_handler.h"
#include "ui/ui_shared.h"
#include "video/encoded_frame.h"

namespace qa {

// Writes fail while the connection is still coming up; only a failure after this long ends the
// session.
inline constexpr std::chrono::seconds kWriteGrace{30};

// Whether a failed write this long after the stream started ends the session: only past the grace
// (a failure at exactly 30 s is still forgiven).
bool write_failure_ends_session(std::chrono::nanoseconds since_stream_start);

using WriteSample = std::function<Status(const EncodedFrame&)>;

// Waits for the first of a lost connection, a raised end_session and a picture, in a rotating
// order so that none starves the others, and writes each picture with write_sample (watching
// nothing else meanwhile). The first successful write sets the status in_session. Returns success
// for a lost connection or a raised end_session, "capture arrêtée" once the frames queue ends,
// and the write's error for a failure after the grace.
Status run_sample_loop(Receiver<Notice>& connection_lost, SessionWatch& end_session,
                       Receiver<EncodedFrame>& frames, const WriteSample& write_sample,
                       std::chrono::steady_clock::time_point stream_start, UiShared& shared);

}  // namespace qa
