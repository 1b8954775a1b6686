#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qa {

// A picture in planar I420: the Y plane (width × height bytes), then U and V ((width/2) ×
// (height/2) bytes each), rows packed without padding. Width and height are even.
class I420Picture {
 public:
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  bool empty() const { return width_ == 0 || height_ == 0; }

  // Keeps the buffer's capacity, so a picture reused for every frame allocates only when it grows.
  void resize(uint32_t width, uint32_t height) {
    width_ = width;
    height_ = height;
    const size_t luma = size_t{width} * height;
    bytes_.resize(luma + luma / 2);
  }

  uint8_t* y() { return bytes_.data(); }
  uint8_t* u() { return y() + luma_size(); }
  uint8_t* v() { return u() + luma_size() / 4; }
  const uint8_t* y() const { return bytes_.data(); }
  const uint8_t* u() const { return y() + luma_size(); }
  const uint8_t* v() const { return u() + luma_size() / 4; }

 private:
  size_t luma_size() const { return size_t{width_} * height_; }

  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::vector<uint8_t> bytes_;
};

}  // namespace qa
