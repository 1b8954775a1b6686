#include "video/capture_thread.h"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "core/detached_thread.h"
#include "video/convert.h"
#include "video/encoder/h264_encoder.h"

namespace qa {
namespace {

// Everything one capture thread carries from picture to picture.
class CaptureLoop {
 public:
  CaptureLoop(platform::Platform& platform, CaptureSource source, ScreenState& screens,
              Sender<EncodedFrame>& frames, Console& console, H264Encoder encoder,
              std::unique_ptr<platform::ScreenCapturer> capturer)
      : platform_(platform),
        source_(source),
        screens_(screens),
        frames_(frames),
        console_(console),
        encoder_(std::move(encoder)),
        capturer_(std::move(capturer)) {}

  Status run(const std::atomic<bool>& stop) {
    if (stop.load(std::memory_order_relaxed)) return {};
    for (;;) {
      const auto start = std::chrono::steady_clock::now();
      follow_selection();
      auto made = make_picture();
      if (!made) return std::unexpected(made.error());
      // No catching up: a late picture is followed at once by the next, and the rate falls.
      std::this_thread::sleep_until(start + kPicturePeriod);
      // A capture too small to encode does not count, so the IDR falls on the next real picture.
      if (*made) ++frames_since_switch_;
      if (stop.load(std::memory_order_relaxed)) return {};
    }
  }

 private:
  void follow_selection() {
    const uint64_t wanted = screens_.selected_index();
    if (wanted == source_.index) return;
    auto opened = CaptureSource::open(platform_, wanted);
    if (opened) {
      source_ = *opened;
      frames_since_switch_ = 0;
      return;
    }
    console_.err(fmt::format("Changement d'écran impossible : {}", opened.error().message()));
    screens_.undo_switch(platform_, wanted, source_.index, source_.display);
  }

  // Only the bounds: a whole listing (names included) before every picture costs several round
  // trips to the display server.
  Result<platform::Rect> current_bounds() {
    auto bounds = platform_.display_bounds(source_.display);
    if (!bounds) return std::unexpected(bounds.error());
    if (!*bounds) return fail("écran introuvable");
    return **bounds;
  }

  // Captures, converts, encodes and offers one picture. False when the display or its capture
  // was too small to make a picture of: such a picture is skipped rather than ending the video.
  Result<bool> make_picture() {
    auto bounds = current_bounds();
    if (!bounds) return std::unexpected(bounds.error());
    if (!(bounds->width >= 1 && bounds->height >= 1)) return false;
    auto image = capturer_->capture(*bounds);
    if (!image) return std::unexpected(image.error());
    convert(*image, *bounds);
    if (picture_.empty()) return false;
    if (frames_since_switch_ % kIdrInterval == 0) encoder_.force_idr();
    auto frame = encoder_.encode(picture_);
    if (!frame) return std::unexpected(frame.error());
    // The session may be slow or gone: the picture is dropped rather than waited for.
    if (*frame) frames_.try_send(std::move(**frame));
    return true;
  }

  // The kept picture is the previous capture of the same area converted: only what changed since
  // needs converting again. Anything else (the first picture, a switch, a new size) is converted
  // whole.
  void convert(const platform::Image& image, const platform::Rect& area) {
    const PictureSize size = scaled_size(image.width, image.height);
    if (image.changed && converted_area_ == area && picture_.width() == size.width &&
        picture_.height() == size.height) {
      convert_changed_to_i420(image, *image.changed, picture_);
    } else {
      convert_to_i420(image, picture_);
    }
    converted_area_ = area;
  }

  platform::Platform& platform_;
  CaptureSource source_;
  ScreenState& screens_;
  Sender<EncodedFrame>& frames_;
  Console& console_;
  H264Encoder encoder_;
  std::unique_ptr<platform::ScreenCapturer> capturer_;
  I420Picture picture_;
  std::optional<platform::Rect> converted_area_;
  uint32_t frames_since_switch_ = 0;
};

void report_interrupted(Console& console, std::string_view message) {
  console.err(fmt::format("Capture interrompue : {}", message));
}

}  // namespace

Result<CaptureSource> CaptureSource::open(platform::Platform& platform, uint64_t index) {
  auto displays = sorted_displays(platform);
  if (!displays) return std::unexpected(displays.error());
  if (index >= displays->size()) return fail("écran inconnu");
  return CaptureSource{(*displays)[index].id, index};
}

Status run_capture(platform::Platform& platform, CaptureSource first, ScreenState& screens,
                   Sender<EncodedFrame>& frames, const std::atomic<bool>& stop, Console& console) {
  auto encoder = H264Encoder::create();
  if (!encoder) return std::unexpected(encoder.error());
  auto capturer = platform.open_capturer();
  if (!capturer) return std::unexpected(capturer.error());
  CaptureLoop loop(platform, first, screens, frames, console, std::move(*encoder),
                   std::move(*capturer));
  return loop.run(stop);
}

void capture_thread_main(std::shared_ptr<platform::Platform> platform, ScreenState screens,
                         Sender<EncodedFrame> frames, StopFlag stop,
                         std::shared_ptr<Console> console) {
  // Nothing may escape the thread: a failure of the library (memory) ends the capture like any
  // other failure.
  try {
    const uint64_t index = screens.selected_index();
    auto source = CaptureSource::open(*platform, index);
    if (!source) return report_interrupted(*console, source.error().message());
    if (Status result = run_capture(*platform, *source, screens, frames, *stop, *console);
        !result) {
      report_interrupted(*console, result.error().message());
    }
  } catch (const std::exception& e) {
    report_interrupted(*console, e.what());
  }
}

Result<Receiver<EncodedFrame>> start_video(std::shared_ptr<platform::Platform> platform,
                                           ScreenState screens, StopFlag stop,
                                           std::shared_ptr<Console> console) {
  auto [sender, receiver] = make_queue<EncodedFrame>(kFramesCapacity);
  Status spawned = spawn_detached([platform = std::move(platform), screens = std::move(screens),
                                   sender = std::move(sender), stop = std::move(stop),
                                   console = std::move(console)]() mutable {
    capture_thread_main(std::move(platform), std::move(screens), std::move(sender), std::move(stop),
                        std::move(console));
  });
  if (!spawned) return std::unexpected(spawned.error());
  return std::move(receiver);
}

}  // namespace qa
