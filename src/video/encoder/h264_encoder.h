#pragma once

#include <optional>

#include "core/error.h"
#include "video/convert.h"
#include "video/encoded_frame.h"
#include "video/i420_picture.h"

class ISVCEncoder;  // OpenH264's; its headers stay inside this folder

namespace qa {

// The text of the refusal of pictures the encoder cannot take.
inline constexpr const char* kEncoderMaxResolution =
    "Encoder max resolution 3840x2160 horizontal or 2160x3840 vertical";

// One OpenH264 encoder for the capture thread's pictures (4 Mb/s, 15 pictures a second, baseline
// single slice). Configured at the first picture and reconfigured whenever the picture size
// changes; used by one thread.
class H264Encoder {
 public:
  static Result<H264Encoder> create();

  H264Encoder(H264Encoder&& other) noexcept;
  H264Encoder& operator=(H264Encoder&& other) noexcept;
  ~H264Encoder();

  // Makes the next picture an IDR picture. No effect before the first picture, which is one anyway.
  void force_idr();

  // nullopt when the encoder skipped the picture (rate control): there is nothing to send.
  // A picture larger than 3840 × 2160 (2160 × 3840 upright) fails with kEncoderMaxResolution.
  Result<std::optional<EncodedFrame>> encode(const I420Picture& picture);

  // The size the encoder is configured for; empty before the first picture.
  PictureSize configured_size() const { return configured_; }

 private:
  explicit H264Encoder(ISVCEncoder* encoder) : encoder_(encoder) {}
  Status configure(PictureSize size);
  void release();

  ISVCEncoder* encoder_ = nullptr;
  bool initialized_ = false;
  PictureSize configured_;
};

}  // namespace qa
