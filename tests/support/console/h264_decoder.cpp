#include "support/console/h264_decoder.h"

#include <fmt/format.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace qa::console {
namespace {

uint8_t clamp_byte(int value) {
  return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

std::vector<uint8_t> copy_plane(const unsigned char* data, int stride, int width, int height) {
  std::vector<uint8_t> plane(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int row = 0; row < height; ++row) {
    std::memcpy(plane.data() + static_cast<size_t>(row) * static_cast<size_t>(width),
                data + static_cast<ptrdiff_t>(row) * stride, static_cast<size_t>(width));
  }
  return plane;
}

}  // namespace

std::array<uint8_t, 3> DecodedPicture::rgb_at(int x, int row) const {
  int luma = y[static_cast<size_t>(row) * width + x] - 16;
  size_t chroma_index = static_cast<size_t>(row / 2) * (width / 2) + x / 2;
  int cb = u[chroma_index] - 128;
  int cr = v[chroma_index] - 128;
  return {clamp_byte((298 * luma + 409 * cr + 128) >> 8),
          clamp_byte((298 * luma - 100 * cb - 208 * cr + 128) >> 8),
          clamp_byte((298 * luma + 516 * cb + 128) >> 8)};
}

std::vector<uint8_t> DecodedPicture::to_rgb() const {
  std::vector<uint8_t> rgb;
  rgb.reserve(static_cast<size_t>(width) * height * 3);
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      auto pixel = rgb_at(x, row);
      rgb.insert(rgb.end(), pixel.begin(), pixel.end());
    }
  }
  return rgb;
}

Result<H264Decoder> H264Decoder::create() {
  ISVCDecoder* decoder = nullptr;
  if (WelsCreateDecoder(&decoder) != 0 || decoder == nullptr) {
    return fail("OpenH264 decoder cannot be created");
  }
  SDecodingParam param{};
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  if (decoder->Initialize(&param) != 0) {
    WelsDestroyDecoder(decoder);
    return fail("OpenH264 decoder cannot be initialised");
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

Result<std::optional<DecodedPicture>> H264Decoder::decode(std::span<const uint8_t> access_unit) {
  unsigned char* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo info{};
  DECODING_STATE state = decoder_->DecodeFrameNoDelay(
      access_unit.data(), static_cast<int>(access_unit.size()), planes, &info);
  if (state != dsErrorFree) {
    return fail(fmt::format("OpenH264 cannot decode the access unit (state {:#x})",
                            static_cast<unsigned>(state)));
  }
  if (info.iBufferStatus != 1) return std::nullopt;
  const SSysMEMBuffer& buffer = info.UsrData.sSystemBuffer;
  DecodedPicture picture;
  picture.width = buffer.iWidth;
  picture.height = buffer.iHeight;
  picture.y = copy_plane(planes[0], buffer.iStride[0], buffer.iWidth, buffer.iHeight);
  picture.u = copy_plane(planes[1], buffer.iStride[1], buffer.iWidth / 2, buffer.iHeight / 2);
  picture.v = copy_plane(planes[2], buffer.iStride[1], buffer.iWidth / 2, buffer.iHeight / 2);
  return picture;
}

}  // namespace qa::console
