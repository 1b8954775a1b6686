/*
 * Wraps an OpenH264 decoder that turns Annex B access units into tightly packed I420 pictures. It
 * also provides helpers that list NAL unit types, detect IDR slices and score two pictures by
 * PSNR. A moved-from decoder holds null, and its destructor then does nothing.
 */
#include "support/video_check/h264_decoder.h"

#include <fmt/format.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace qa::test {

Result<H264Decoder> H264Decoder::create() {
  ISVCDecoder* decoder = nullptr;
  if (WelsCreateDecoder(&decoder) != 0 || decoder == nullptr) {
    return fail("WelsCreateDecoder failed");
  }
  int quiet = WELS_LOG_QUIET;
  // Silences the library's own logging so the test output stays readable.
  decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
  SDecodingParam parameters{};
  parameters.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  if (decoder->Initialize(&parameters) != 0) {
    WelsDestroyDecoder(decoder);
    return fail("decoder Initialize failed");
  }
  return H264Decoder(decoder);
}

H264Decoder::H264Decoder(H264Decoder&& other) noexcept
    : decoder_(std::exchange(other.decoder_, nullptr)) {}

H264Decoder::~H264Decoder() {
  if (decoder_ == nullptr) return;
  decoder_->Uninitialize();
  WelsDestroyDecoder(decoder_);
}

Result<std::optional<I420Picture>> H264Decoder::decode(std::span<const uint8_t> annex_b) {
  unsigned char* planes[3] = {};
  SBufferInfo info{};
  const DECODING_STATE state =
      decoder_->DecodeFrameNoDelay(annex_b.data(), static_cast<int>(annex_b.size()), planes, &info);
  if (state != dsErrorFree) return fail(fmt::format("DecodeFrameNoDelay failed: {}", int(state)));
  // A status other than 1 means the data was consumed without a picture coming out, which is not
  // an error.
  if (info.iBufferStatus != 1) return std::optional<I420Picture>{};

  const auto& buffer = info.UsrData.sSystemBuffer;
  I420Picture picture;
  picture.resize(static_cast<uint32_t>(buffer.iWidth), static_cast<uint32_t>(buffer.iHeight));
  const size_t w = picture.width(), h = picture.height();
  for (size_t row = 0; row < h; ++row) {
    // Decoder rows are iStride bytes apart, which may be wider than the picture, so each row is
    // copied on its own into the packed plane.
    std::memcpy(picture.y() + row * w, planes[0] + row * size_t(buffer.iStride[0]), w);
  }
  // Chroma planes are half the width and half the height, and U and V share the stride iStride[1].
  for (size_t row = 0; row < h / 2; ++row) {
    std::memcpy(picture.u() + row * w / 2, planes[1] + row * size_t(buffer.iStride[1]), w / 2);
    std::memcpy(picture.v() + row * w / 2, planes[2] + row * size_t(buffer.iStride[1]), w / 2);
  }
  return picture;
}

std::vector<int> nal_unit_types(std::span<const uint8_t> s) {
  std::vector<int> types;
  // Scans for the start code 00 00 01; a four-byte code matches on its last three bytes. The type
  // is the low five bits of the next byte, and i then skips that header byte. For 00 00 00 01 67
  // the result is 7.
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      types.push_back(s[i + 3] & 0x1f);
      i += 3;
    }
  }
  return types;
}

bool is_idr(std::span<const uint8_t> annex_b) {
  const auto types = nal_unit_types(annex_b);
  return std::find(types.begin(), types.end(), 5) != types.end();
}

double psnr(const I420Picture& a, const I420Picture& b) {
  if (a.width() != b.width() || a.height() != b.height()) return 0;
  const size_t size = size_t{a.width()} * a.height() * 3 / 2;
  double squared = 0;
  for (size_t i = 0; i < size; ++i) {
    const double d = double(a.y()[i]) - double(b.y()[i]);
    squared += d * d;
  }
  if (squared == 0) return std::numeric_limits<double>::infinity();
  // With size samples this is 10*log10(255^2 / mean squared error), so a mean squared error of 1
  // gives about 48.1 dB.
  return 10 * std::log10(255.0 * 255.0 * double(size) / squared);
}

}  // namespace qa::test
