#pragma once

#include <cstddef>

#include "core/error.h"

namespace qa::bench {

// The send rate of a bare data channel on loopback: a PeerConnection answering the test console
// sends `total` bytes in binary messages of `message_size` bytes on the console's "files"
// channel, each send waiting under the usual write limit, and the console receives them all.
// Returns megabytes (10^6 bytes) per second, measured from the first send to the last receipt.
Result<double> raw_send_rate(size_t total, size_t message_size);

}  // namespace qa::bench
