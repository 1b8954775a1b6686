/*
 * Sends JSON POST requests over one libcurl easy handle. create runs the process-wide curl set-up
 * once and builds the client. post_json and post_json_until_headers each make an Exchange and hand
 * it to perform. perform checks the URL, points the handle's options and callbacks at the Exchange
 * and at a stack error buffer, runs the transfer, and clears those pointers again. The header and
 * body callbacks set flags in the Exchange, and perform reads them to tell a deliberate stop or an
 * oversized body from a real failure. reason_phrase looks a code up in a fixed table.
 */
#include "signal/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstring>
#include <memory>

#include "core/utf8.h"

namespace qa {
namespace {

CURL* as_curl(void* handle) {
  return static_cast<CURL*>(handle);
}

// Trailing CR/LF are stripped from libcurl's error buffer. An empty buffer, or one that just
// repeats the result-code text, gives a single-level error; otherwise the buffer is the cause and
// the code's text is the context.
Error curl_error(CURLcode code, const char* detail) {
  std::string_view cause(detail);
  while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r')) cause.remove_suffix(1);
  const std::string_view message = curl_easy_strerror(code);
  if (cause.empty() || cause == message) return Error(std::string(message));
  return Error(std::string(cause)).context(std::string(message));
}

// libcurl would quietly guess "http://" for a text without a scheme; a URL must be absolute.
Status check_absolute_url(const std::string& url) {
  // The URL handle is freed on every return path.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  // With flags 0, curl_url_set does not guess a scheme, so a text such as "example.com/x" is
  // refused.
  const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (code != CURLUE_OK) {
    return std::unexpected(
        Error(curl_url_strerror(code)).context(curl_easy_strerror(CURLE_URL_MALFORMAT)));
  }
  return {};
}

// The list outlives the transfer and is freed when perform returns, after the handle's pointer to
// it has been cleared.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

}  // namespace

// Per-request state, reached by both callbacks through CURLOPT_HEADERDATA and CURLOPT_WRITEDATA,
// and read by perform after the transfer.
struct HttpClient::Exchange {
  CURL* curl = nullptr;
  bool stop_after_headers = false;
  bool headers_complete = false;
  bool too_long = false;
  std::string body;

  // libcurl passes one header line per call, size * count bytes long.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& self = *static_cast<Exchange*>(user);
    const size_t length = size * count;
    const std::string_view line(data, length);
    if (line == "\r\n" || line == "\n") {
      long status = 0;
      curl_easy_getinfo(self.curl, CURLINFO_RESPONSE_CODE, &status);
      // Interim replies (100 Continue) end with a blank line too; only a final status counts.
      if (status >= 200) {
        self.headers_complete = true;
        // Returning fewer bytes than given makes libcurl abort with CURLE_WRITE_ERROR, which
        // perform accepts because headers_complete is set.
        if (self.stop_after_headers) return 0;
      }
    }
    return length;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& self = *static_cast<Exchange*>(user);
    // In headers-only mode any body byte aborts the transfer.
    if (self.stop_after_headers) return 0;
    // Returning short aborts the transfer: the rest of an oversized body is never read.
    if (size * count > kMaxReplyBody - self.body.size()) {
      self.too_long = true;
      return 0;
    }
    self.body.append(data, size * count);
    return size * count;
  }
};

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpLimits limits) {
  // libcurl's global set-up runs once for the process and is never undone.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return fail(curl_easy_strerror(global));
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return fail(curl_easy_strerror(CURLE_FAILED_INIT));
  // Built with new because the constructor is private.
  return std::shared_ptr<HttpClient>(new HttpClient(curl, limits));
}

HttpClient::~HttpClient() {
  curl_easy_cleanup(as_curl(handle_));
}

Status HttpClient::perform(const std::string& url, std::string_view body, Exchange& exchange) {
  // The URL is checked before any option is set on the handle.
  if (auto checked = check_absolute_url(url); !checked) return checked;
  CURL* curl = as_curl(handle_);
  // on_header needs the handle to read the response code.
  exchange.curl = curl;

  HeaderList headers;
  headers.list = curl_slist_append(nullptr, "Content-Type: application/json");
  if (headers.list == nullptr) return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));

  // libcurl requires a buffer of CURL_ERROR_SIZE. Zeroing it leaves an empty detail when libcurl
  // writes nothing.
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // An empty view's data() may be null, so "" gives libcurl a valid pointer. libcurl reads the
  // body from the caller's memory during curl_easy_perform, without a copy.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
  // An explicit size lets the body contain NUL bytes and need no terminator.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Exchange::on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
  // Together with LOW_SPEED_TIME, this aborts a transfer that stays under 1 byte per second for
  // limits_.stall seconds.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits_.stall.count()));

  const CURLcode code = curl_easy_perform(curl);

  // Nothing on the handle may point at this frame once it returns.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);

  // This is the deliberate stop from on_header, once the final headers have arrived.
  if (code == CURLE_WRITE_ERROR && exchange.stop_after_headers && exchange.headers_complete) {
    return {};
  }
  // This is the abort from on_body once the body passed kMaxReplyBody.
  if (code == CURLE_WRITE_ERROR && exchange.too_long) {
    return fail(fmt::format("réponse trop longue: plus de {} octets", kMaxReplyBody));
  }
  if (code != CURLE_OK) return std::unexpected(curl_error(code, detail));
  return {};
}

Result<HttpReply> HttpClient::post_json(const std::string& url, std::string_view body) {
  Exchange exchange;
  if (auto done = perform(url, body, exchange); !done) return std::unexpected(done.error());
  HttpReply reply;
  // After a successful transfer the handle still holds the final response code.
  curl_easy_getinfo(as_curl(handle_), CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = utf8_lossy(exchange.body);
  return reply;
}

Status HttpClient::post_json_until_headers(const std::string& url, std::string_view body) {
  Exchange exchange;
  exchange.stop_after_headers = true;
  return perform(url, body, exchange);
}

namespace {

struct StatusPhrase {
  long status;
  std::string_view phrase;
};

// The IANA HTTP status code registry.
constexpr StatusPhrase kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

// A linear scan of the table. An unregistered code such as 418 gets the placeholder text.
std::string_view reason_phrase(long status) {
  for (const auto& entry : kReasonPhrases) {
    if (entry.status == status) return entry.phrase;
  }
  return "<unknown status code>";
}

}  // namespace qa
