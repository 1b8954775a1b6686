#include "webrtc/sctp_streams.h"

namespace qa::webrtc {

namespace {

constexpr size_t kCommonHeader = 12;
constexpr size_t kChunkHeader = 4;
constexpr uint8_t kData = 0;
constexpr uint8_t kIData = 64;
// Type, flags, length and TSN come first in both DATA and I-DATA (RFC 4960 3.3.1, RFC 8260 2.1).
constexpr size_t kStreamIdOffset = 8;

uint16_t read_u16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

}  // namespace

bool SctpStreamCount::admit(std::span<const uint8_t> packet) {
  if (refused_) return false;
  size_t at = kCommonHeader;
  while (at + kChunkHeader <= packet.size()) {
    const uint8_t type = packet[at];
    const size_t length = read_u16(packet, at + 2);
    // The stream id counts wherever it is present, even in a chunk whose stated length is wrong:
    // counting one stream too many is harmless, missing one is not.
    if ((type == kData || type == kIData) && at + kStreamIdOffset + 2 <= packet.size()) {
      const uint16_t stream = read_u16(packet, at + kStreamIdOffset);
      if (!seen_.test(stream)) {
        seen_.set(stream);
        if (++count_ > limit_) {
          refused_ = true;
          return false;
        }
      }
    }
    if (length < kChunkHeader) break;  // malformed: nothing after it can be read
    at += (length + 3) & ~size_t{3};
  }
  return true;
}

}  // namespace qa::webrtc
