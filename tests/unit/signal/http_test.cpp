/*
 * Tests reason_phrase, which names registered HTTP status codes and gives a fixed text for other
 * codes. Also tests that HttpClient::post_json refuses an empty, relative or non-HTTP URL, each
 * with its own message and exactly one cause.
 */
#include "signal/http.h"

#include <gtest/gtest.h>

namespace qa {
namespace {

TEST(ReasonPhrase, RegisteredCodesAndOthers) {
  EXPECT_EQ(reason_phrase(200), "OK");
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(reason_phrase(503), "Service Unavailable");
  // 299 and 599 lie inside the success and server-error ranges but are unregistered, so the range
  // alone does not yield a phrase.
  EXPECT_EQ(reason_phrase(299), "<unknown status code>");
  EXPECT_EQ(reason_phrase(599), "<unknown status code>");
  EXPECT_EQ(reason_phrase(999), "<unknown status code>");
}

// Nothing listens on these: each must fail on the URL itself, before any connection.
TEST(HttpClient, UrlsThatAreNotAbsoluteHttpAreRefused) {
  auto client = HttpClient::create();
  ASSERT_TRUE(client);
  const std::pair<std::string, std::string> cases[] = {
      {"", "URL using bad/illegal format or missing URL"},
      {"127.0.0.1/api.php", "URL using bad/illegal format or missing URL"},
      {"ftp://127.0.0.1/x", "Unsupported protocol"},
      {"file:///etc/passwd", "Unsupported protocol"},
  };
  for (const auto& [url, message] : cases) {
    auto reply = (*client)->post_json(url, "{}");
    ASSERT_FALSE(reply) << url;
    EXPECT_EQ(reply.error().message(), message) << url;
    EXPECT_EQ(reply.error().causes().size(), 1u) << url;
  }
}

}  // namespace
}  // namespace qa
