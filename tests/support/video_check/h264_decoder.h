#pragma once

// OpenH264's decoder for the tests: turns the agent's EncodedFrames back into pictures.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/error.h"
#include "video/i420_picture.h"

class ISVCDecoder;

namespace qa::test {

class H264Decoder {
 public:
  static Result<H264Decoder> create();
  H264Decoder(H264Decoder&& other) noexcept;
  H264Decoder& operator=(H264Decoder&&) = delete;
  ~H264Decoder();

  // Decodes one access unit (Annex B). nullopt when it gave no picture.
  Result<std::optional<I420Picture>> decode(std::span<const uint8_t> annex_b);

 private:
  explicit H264Decoder(ISVCDecoder* decoder) : decoder_(decoder) {}
  ISVCDecoder* decoder_ = nullptr;
};

// The nal_unit_type of every NAL unit of an Annex-B stream, in order.
std::vector<int> nal_unit_types(std::span<const uint8_t> annex_b);

// True when the stream holds an IDR slice (type 5).
bool is_idr(std::span<const uint8_t> annex_b);

// Peak signal-to-noise ratio over the three planes, in dB; infinity for identical pictures.
double psnr(const I420Picture& a, const I420Picture& b);

}  // namespace qa::test
