#include "signal/http.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>

#include "core/utf8.h"

namespace qa {
namespace {

CURL* as_curl(void* handle) { return static_cast<CURL*>(handle); }

Error curl_error(CURLcode code, const char* detail) {
  std::string_view cause(detail);
  while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r')) cause.remove_suffix(1);
  const std::string_view message = curl_easy_strerror(code);
  if (cause.empty() || cause == message) return Error(std::string(message));
  return Error(std::string(cause)).context(std::string(message));
}

// libcurl would quietly guess "http://" for a text without a scheme; a URL must be absolute.
Status check_absolute_url(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (code != CURLUE_OK) {
    return std::unexpected(
        Error(curl_url_strerror(code)).context(curl_easy_strerror(CURLE_URL_MALFORMAT)));
  }
  return {};
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

}  // namespace

struct HttpClient::Exchange {
  CURL* curl = nullptr;
  bool stop_after_headers = false;
  bool headers_complete = false;
  std::string body;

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
        if (self.stop_after_headers) return 0;
      }
    }
    return length;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& self = *static_cast<Exchange*>(user);
    if (self.stop_after_headers) return 0;
    self.body.append(data, size * count);
    return size * count;
  }
};

Result<std::shared_ptr<HttpClient>> HttpClient::create() {
  // libcurl's global set-up runs once for the process and is never undone.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return fail(curl_easy_strerror(global));
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return fail(curl_easy_strerror(CURLE_FAILED_INIT));
  return std::shared_ptr<HttpClient>(new HttpClient(curl));
}

HttpClient::~HttpClient() { curl_easy_cleanup(as_curl(handle_)); }

Status HttpClient::perform(const std::string& url, std::string_view body, Exchange& exchange) {
  if (auto checked = check_absolute_url(url); !checked) return checked;
  CURL* curl = as_curl(handle_);
  exchange.curl = curl;

  HeaderList headers;
  headers.list = curl_slist_append(nullptr, "Content-Type: application/json");
  if (headers.list == nullptr) return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));

  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Exchange::on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);

  const CURLcode code = curl_easy_perform(curl);

  // Nothing on the handle may point at this frame once it returns.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);

  if (code == CURLE_WRITE_ERROR && exchange.stop_after_headers && exchange.headers_complete) {
    return {};
  }
  if (code != CURLE_OK) return std::unexpected(curl_error(code, detail));
  return {};
}

Result<HttpReply> HttpClient::post_json(const std::string& url, std::string_view body) {
  Exchange exchange;
  if (auto done = perform(url, body, exchange); !done) return std::unexpected(done.error());
  HttpReply reply;
  curl_easy_getinfo(as_curl(handle_), CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = utf8_lossy(exchange.body);
  return reply;
}

Status HttpClient::post_json_until_headers(const std::string& url, std::string_view body) {
  Exchange exchange;
  exchange.stop_after_headers = true;
  return perform(url, body, exchange);
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

}  // namespace qa
