/*
 * Checks how a STUN setting becomes a URL: unset gives kDefaultStunUrl, empty gives no server, and
 * stun:host:port is accepted with its scheme lower-cased. Anything else is refused with a message
 * naming QUORVELLAN_STUN and the value; stun_url_from_env applies these rules to that variable.
 */
#include "webrtc/stun_setting.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace qa::webrtc {
namespace {

// The setting's outcome as text, "none" for no server, "error" for a refusal.
std::string outcome(const Result<std::optional<std::string>>& url) {
  // A refusal becomes "error" and a Result holding nullopt becomes "none", so all three outcomes
  // compare as strings.
  if (!url) return "error";
  return url->value_or("none");
}

TEST(StunSetting, UnsetGivesTheDefaultAndEmptyGivesNone) {
  EXPECT_EQ(outcome(stun_url_from_setting(std::nullopt)), kDefaultStunUrl);
  EXPECT_EQ(outcome(stun_url_from_setting("")), "none");
}

TEST(StunSetting, AcceptsHostAndPort) {
  struct Case {
    const char* value;
    const char* expected;
  };
  // Ports 1 and 65535 are the bounds that still pass.
  for (const Case& c :
       {Case{"stun:stun.quorvellan.example:3478", "stun:stun.quorvellan.example:3478"},
        Case{"STUN:10.0.0.1:19302", "stun:10.0.0.1:19302"},
        Case{"stun:localhost:1", "stun:localhost:1"},
        Case{"stun:a-b.c:65535", "stun:a-b.c:65535"}}) {
    EXPECT_EQ(outcome(stun_url_from_setting(c.value)), c.expected) << c.value;
  }
}

TEST(StunSetting, RefusesMalformedUrlsWithAClearError) {
  // Refused: no scheme or another one, a missing, zero, too large or non-numeric port, a bad host
  // label, an IPv6 literal, user info, a query and a leading space.
  for (const char* value :
       {"stun.quorvellan.example:3478", "turn:host:3478", "stun:host", "stun::3478", "stun:host:0",
        "stun:host:65536", "stun:host:34a", "stun:host:", "stun:-host:3478", "stun:ho st:3478",
        "stun:host..org:3478", "stun:[::1]:3478", "stun:user@host:3478",
        "stun:host:3478?transport=udp", "stun:", " stun:host:3478"}) {
    auto url = stun_url_from_setting(value);
    ASSERT_FALSE(url.has_value()) << value;
    EXPECT_NE(url.error().message().find("QUORVELLAN_STUN"), std::string::npos);
    EXPECT_NE(url.error().message().find(value), std::string::npos);
  }
}

TEST(StunSetting, ReadsTheEnvironment) {
  ::setenv("QUORVELLAN_STUN", "", 1);
  // Each setenv overwrites the value, and the test ends with the variable unset for the tests
  // after it.
  EXPECT_EQ(outcome(stun_url_from_env()), "none");
  ::setenv("QUORVELLAN_STUN", "stun:127.0.0.1:3478", 1);
  EXPECT_EQ(outcome(stun_url_from_env()), "stun:127.0.0.1:3478");
  ::setenv("QUORVELLAN_STUN", "\xff", 1);  // not text: counts as unset
  EXPECT_EQ(outcome(stun_url_from_env()), kDefaultStunUrl);
  ::unsetenv("QUORVELLAN_STUN");
  EXPECT_EQ(outcome(stun_url_from_env()), kDefaultStunUrl);
}

}  // namespace
}  // namespace qa::webrtc
