#pragma once

// Internal to src/webrtc: the SCTP streams that a peer sends data on, read from the plain SCTP
// packets before the SCTP stack sees them.
//
// GStreamer's SCTP decoder gives every new stream its own pad and thread, and webrtcbin a data
// channel with a source thread of its own, before anything of ours hears of the channel. Counting
// the streams ahead of the decoder is what keeps a peer from making the agent start threads
// without end.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qa::webrtc {

// Counts the distinct stream ids that DATA and I-DATA chunks carry. Once a packet brings the
// count past the limit, that packet and every later one are refused: the association is over.
// Not thread-safe (the decoder's sink pad has one streaming thread).
class SctpStreamCount {
 public:
  explicit SctpStreamCount(size_t limit) : limit_(limit) {}

  // Whether the packet may reach the SCTP stack. A packet too short or malformed to be read to
  // its end is let through, after counting every stream id that it holds in full: the SCTP stack
  // discards what it cannot read, and a stream is never missed.
  bool admit(std::span<const uint8_t> packet);

  size_t streams() const { return count_; }
  bool refused() const { return refused_; }

 private:
  size_t limit_;
  size_t count_ = 0;
  bool refused_ = false;
  std::bitset<65536> seen_;
};

}  // namespace qa::webrtc
