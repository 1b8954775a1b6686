/*
 * Lists the IPv4 addresses of interfaces that are up by walking the getifaddrs list. The
 * unique_ptr hands that list back to freeifaddrs on every return after a successful call, and an
 * address shared by several interfaces appears only once.
 */
#include "webrtc/local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <memory>

namespace qa::webrtc {

std::vector<std::string> local_ipv4_addresses(bool include_loopback) {
  std::vector<std::string> result;
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return result;
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, freeifaddrs);
  for (ifaddrs* entry = raw; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0) continue;
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0 && !include_loopback) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
    // A linear search drops repeats while keeping the order in which each address first appeared.
    if (std::find(result.begin(), result.end(), text) == result.end()) result.emplace_back(text);
  }
  return result;
}

}  // namespace qa::webrtc
