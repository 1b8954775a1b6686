#include "main/sample_loop.h"

#include "core/select.h"

namespace qa {

bool write_failure_ends_session(std::chrono::nanoseconds since_stream_start) {
  return since_stream_start > kWriteGrace;
}

Status run_sample_loop(Receiver<Notice>& connection_lost, SessionWatch& end_session,
                       Receiver<EncodedFrame>& frames, const WriteSample& write_sample,
                       std::chrono::steady_clock::time_point stream_start, UiShared& shared) {
  bool first_sample_sent = false;
  Selector selector;
  for (;;) {
    // Nothing is taken from the sources that did not win: a loss or a raise made during a write
    // is still there at the next wait.
    switch (selector.wait_any(connection_lost, end_session, frames)) {
      case 0:
      case 1:
        return {};
      default:
        break;
    }
    auto frame = frames.try_receive();
    if (!frame) {
      if (frames.ended()) return fail("capture arrêtée");
      continue;
    }
    if (auto written = write_sample(*frame); written) {
      if (!first_sample_sent) {
        first_sample_sent = true;
        shared.set_status(UiStatus::in_session());
      }
    } else if (write_failure_ends_session(std::chrono::steady_clock::now() - stream_start)) {
      return written;
    }
  }
}

}  // namespace qa
