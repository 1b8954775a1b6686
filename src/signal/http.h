#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace qa {

// The longest reply body read. A real reply holds a few offers of some kilobytes; a longer one
// fails the exchange as soon as it passes this, and the rest is not read.
inline constexpr size_t kMaxReplyBody = 4 * 1024 * 1024;

struct HttpReply {
  long status = 0;
  // The whole body as UTF-8, each ill-formed sequence replaced by U+FFFD; no charset applied.
  std::string body;
};

// The registered reason phrase of a status code, "<unknown status code>" for any other code.
std::string_view reason_phrase(long status);

// How long an exchange may wait, so that a silent service (or a network on the way) never holds
// the agent for good. Generous enough for a slow mobile link.
struct HttpLimits {
  // Name resolution, the TCP connection and the TLS handshake together.
  std::chrono::milliseconds connect{15'000};
  // Once connected, the longest time the exchange may go at less than a byte a second: a service
  // that accepts and then says nothing, or stops in the middle of its reply.
  std::chrono::seconds stall{30};
};

// An HTTP(S) client over one libcurl easy handle, so that one registration's requests reuse
// their connection. Everything is at libcurl's defaults (TLS verification on, no redirects
// followed) except that only http and https URLs are accepted and the exchange is bounded by
// HttpLimits; there is no limit on a whole exchange that keeps moving. Not for use by two
// threads at once.
//
// Errors carry libcurl's text for the result code as message and its detailed error buffer
// (host, port, system error) as cause.
class HttpClient {
 public:
  static Result<std::shared_ptr<HttpClient>> create(HttpLimits limits = {});

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  // POSTs body with content-type application/json and reads the whole reply, up to
  // kMaxReplyBody bytes of body: past it the exchange fails with "réponse trop longue: plus de
  // {} octets".
  Result<HttpReply> post_json(const std::string& url, std::string_view body);

  // POSTs the same way but returns as soon as the status line and headers of the final reply
  // have arrived; the body is never read and the connection is dropped.
  Status post_json_until_headers(const std::string& url, std::string_view body);

 private:
  struct Exchange;
  HttpClient(void* handle, HttpLimits limits) : handle_(handle), limits_(limits) {}
  Status perform(const std::string& url, std::string_view body, Exchange& exchange);

  void* handle_;  // CURL*
  HttpLimits limits_;
};

}  // namespace qa
