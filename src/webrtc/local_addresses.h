#pragma once

#include <string>
#include <vector>

namespace qa::webrtc {

// The IPv4 addresses of the interfaces that are up, in interface order; 127.0.0.1 and the other
// loopback addresses only when asked for.
std::vector<std::string> local_ipv4_addresses(bool include_loopback);

}  // namespace qa::webrtc
