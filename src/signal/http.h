#pragma once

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

// An HTTP(S) client over one libcurl easy handle, so that one registration's requests reuse
// their connection. Everything is at libcurl's defaults (TLS verification on, no overall time
// limit, no redirects followed) except that only http and https URLs are accepted. Not for use
// by two threads at once.
//
// Errors carry libcurl's text for the result code as message and its detailed error buffer
// (host, port, system error) as cause.
class HttpClient {
 public:
  static Result<std::shared_ptr<HttpClient>> create();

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
  explicit HttpClient(void* handle) : handle_(handle) {}
  Status perform(const std::string& url, std::string_view body, Exchange& exchange);

  void* handle_;  // CURL*
};

}  // namespace qa
