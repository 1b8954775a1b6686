#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "core/console.h"
#include "core/error.h"
#include "core/queue.h"
#include "platform/platform.h"
#include "video/encoded_frame.h"
#include "video/screens.h"

namespace qa {

// One picture every 1/15 s, measured from the start of each picture; each is also written to the
// video track as a sample of this duration.
inline constexpr std::chrono::nanoseconds kPicturePeriod{66'666'667};
// The first picture after the start or a switch, and every 30th after it, is an IDR picture.
inline constexpr uint32_t kIdrInterval = 30;
inline constexpr size_t kFramesCapacity = 2;

// The screen being captured.
struct CaptureSource {
  uint32_t display = 0;  // the platform's display identifier
  uint64_t index = 0;    // its position in the screen list when it was opened

  // The display at position `index` of the sorted display list; "écran inconnu" when there is none.
  static Result<CaptureSource> open(platform::Platform& platform, uint64_t index);
};

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// Starts the capture thread (detached) and returns the receiving end of its `frames` queue, which
// ends once the thread has stopped; or says why the thread cannot start. Its failure lines go to
// `console`.
Result<Receiver<EncodedFrame>> start_video(
    std::shared_ptr<platform::Platform> platform, ScreenState screens, StopFlag stop,
    std::shared_ptr<Console> console = std::make_shared<StdConsole>());

// The body of the capture thread: opens the selected screen and runs the capture until `stop` or
// the first failure, which it reports as "Capture interrompue : {}".
void capture_thread_main(std::shared_ptr<platform::Platform> platform, ScreenState screens,
                         Sender<EncodedFrame> frames, StopFlag stop,
                         std::shared_ptr<Console> console);

// Captures, scales, converts and encodes one picture per period, following `selected`, until
// `stop` is seen (success) or a capture or encoder failure (returned). A switch that cannot be
// followed is reported on `console` and undone.
Status run_capture(platform::Platform& platform, CaptureSource first, ScreenState& screens,
                   Sender<EncodedFrame>& frames, const std::atomic<bool>& stop, Console& console);

}  // namespace qa
