#include "webrtc/sctp_streams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace qa::webrtc {
namespace {

using Bytes = std::vector<uint8_t>;

void put_u16(Bytes& bytes, size_t value) {
  bytes.push_back(static_cast<uint8_t>(value >> 8));
  bytes.push_back(static_cast<uint8_t>(value));
}

// A chunk of `type` whose stream id (DATA and I-DATA) is `stream`, with `payload` bytes of user
// data, padded to 4 bytes. `length` overrides the stated length.
Bytes chunk(uint8_t type, uint16_t stream, size_t payload = 3, std::optional<size_t> length = {}) {
  const size_t header = type == 64 ? 20 : 16;
  const size_t stated = length.value_or(header + payload);
  Bytes bytes{type, 0x03};
  put_u16(bytes, stated);
  for (int i = 0; i < 4; ++i) bytes.push_back(0x11);  // TSN
  put_u16(bytes, stream);
  bytes.resize(header + payload, 0x22);
  bytes.resize((bytes.size() + 3) & ~size_t{3}, 0);
  return bytes;
}

Bytes data(uint16_t stream) {
  return chunk(0, stream);
}
Bytes idata(uint16_t stream) {
  return chunk(64, stream);
}
// A SACK: no stream id, although bytes 8 and 9 hold a value.
Bytes sack() {
  return chunk(3, 0x7777, 0);
}

Bytes packet(std::initializer_list<Bytes> chunks) {
  Bytes bytes(12, 0x55);  // ports, verification tag, checksum
  for (const Bytes& c : chunks) bytes.insert(bytes.end(), c.begin(), c.end());
  return bytes;
}

TEST(SctpStreamCount, CountsTheDistinctStreamsOfDataChunks) {
  struct Case {
    const char* what;
    Bytes packet;
    size_t streams;
  };
  Bytes truncated_data = packet({data(1)});
  truncated_data.resize(12 + 9);  // the stream id cut in half
  Bytes cut_short = packet({data(1), data(2)});
  cut_short.resize(12 + 20 + 10);  // the second chunk ends right after its stream id
  const Case cases[] = {
      {"one DATA chunk", packet({data(5)}), 1},
      {"one I-DATA chunk", packet({idata(5)}), 1},
      {"three chunks, one stream twice", packet({data(1), data(2), data(1)}), 2},
      {"DATA and I-DATA after a control chunk", packet({sack(), data(3), idata(4)}), 2},
      {"control chunks only", packet({sack(), sack()}), 0},
      {"the highest stream id", packet({data(65535)}), 1},
      {"shorter than the common header", Bytes{1, 2, 3}, 0},
      {"common header only", packet({}), 0},
      {"stream id cut in half", truncated_data, 0},
      {"last chunk cut after its stream id", cut_short, 2},
      {"stated length beyond the packet", packet({chunk(0, 9, 3, 400)}), 1},
      // A chunk whose stated length is below its own header ends the reading: the SCTP stack
      // reads no further either.
      {"zero length ends the packet", packet({chunk(0, 6, 3, 0), data(7)}), 1},
  };
  for (const Case& c : cases) {
    SctpStreamCount count(100);
    EXPECT_TRUE(count.admit(c.packet)) << c.what;
    EXPECT_EQ(count.streams(), c.streams) << c.what;
  }
}

TEST(SctpStreamCount, RefusesFromThePacketThatPassesTheLimitOn) {
  SctpStreamCount count(3);
  EXPECT_TRUE(count.admit(packet({data(0), data(1)})));
  EXPECT_TRUE(count.admit(packet({idata(2), data(0)})));
  // Streams already seen, and packets without data, go on passing at the limit.
  EXPECT_TRUE(count.admit(packet({data(1), sack()})));
  EXPECT_TRUE(count.admit(packet({sack()})));
  EXPECT_FALSE(count.refused());
  // A fourth stream, even behind a known one in the same packet.
  EXPECT_FALSE(count.admit(packet({data(2), data(3)})));
  EXPECT_TRUE(count.refused());
  // Nothing passes any more, not even a known stream or a control chunk.
  EXPECT_FALSE(count.admit(packet({data(0)})));
  EXPECT_FALSE(count.admit(packet({sack()})));
}

}  // namespace
}  // namespace qa::webrtc
