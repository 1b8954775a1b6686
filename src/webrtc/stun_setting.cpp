/*
 * Turns a setting value into a STUN URL, telling unset and empty apart. Anything else must have a
 * case-insensitive stun: scheme, a host of DNS-style labels and a decimal port from 1 to 65535;
 * otherwise it becomes an error that quotes the value.
 */
#include "webrtc/stun_setting.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/env.h"

namespace qa::webrtc {
namespace {

bool is_host_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
}

// A DNS name or a dotted IPv4 address: labels of letters, digits and inner hyphens.
bool is_valid_host(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  if (!std::all_of(host.begin(), host.end(), is_host_char)) return false;
  size_t start = 0;
  // Running while start equals the size lets a trailing dot yield a final empty label, so "a.b."
  // and "a..b" are both rejected.
  while (start <= host.size()) {
    size_t end = host.find('.', start);
    if (end == std::string_view::npos) end = host.size();
    std::string_view label = host.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    start = end + 1;
  }
  return true;
}

bool is_valid_port(std::string_view text) {
  // Five digits at most keeps from_chars within unsigned. "65536" still passes the digit test and
  // is rejected by the range check, as is "0".
  if (text.empty() || text.size() > 5) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  unsigned port = 0;
  std::from_chars(text.data(), text.data() + text.size(), port);
  return port >= 1 && port <= 65535;
}

}  // namespace

Result<std::optional<std::string>> stun_url_from_setting(std::optional<std::string_view> value) {
  if (!value) return std::string(kDefaultStunUrl);
  if (value->empty()) return std::nullopt;

  auto invalid = [&] {
    return fail(
        fmt::format("réglage QUORVELLAN_STUN invalide : \"{}\" (attendu stun:hôte:port)", *value));
  };
  constexpr std::string_view scheme = "stun:";
  if (value->size() <= scheme.size()) return invalid();
  std::string lowered_scheme(value->substr(0, scheme.size()));
  std::transform(lowered_scheme.begin(), lowered_scheme.end(), lowered_scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lowered_scheme != scheme) return invalid();

  std::string_view rest = value->substr(scheme.size());
  // The last colon splits host from port. A host that still holds a colon, as in stun:h:1:2, fails
  // the host check.
  size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return invalid();
  std::string_view host = rest.substr(0, colon);
  std::string_view port = rest.substr(colon + 1);
  if (!is_valid_host(host) || !is_valid_port(port)) return invalid();
  // Only the scheme is lowered: "STUN:Host:3478" comes back as "stun:Host:3478".
  return fmt::format("stun:{}:{}", host, port);
}

Result<std::optional<std::string>> stun_url_from_env() {
  std::optional<std::string> value = env_text("QUORVELLAN_STUN");
  if (!value) return stun_url_from_setting(std::nullopt);
  return stun_url_from_setting(std::string_view(*value));
}

}  // namespace qa::webrtc
