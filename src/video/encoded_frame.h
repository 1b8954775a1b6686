#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace qa {

// The H.264 Annex-B byte stream of one encoded picture: every NAL unit the encoder produced for
// it, each behind its start code. Immutable and cheap to copy (the bytes are shared). Never empty.
class EncodedFrame {
 public:
  // nullopt for an empty stream, which is not a picture.
  static std::optional<EncodedFrame> from_bytes(std::vector<uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    return EncodedFrame(std::make_shared<const std::vector<uint8_t>>(std::move(bytes)));
  }

  std::span<const uint8_t> bytes() const { return *bytes_; }

 private:
  explicit EncodedFrame(std::shared_ptr<const std::vector<uint8_t>> bytes)
      : bytes_(std::move(bytes)) {}

  std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

}  // namespace qa
