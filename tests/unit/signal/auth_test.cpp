/*
 * Tests the signalling authentication. A session key is derived from a secret and a session name.
 * A tag covers a message kind and its SDP, and verify_mac checks a received tag. seal_envelope
 * builds the JSON envelope carrying kind, tag and SDP. open_envelope returns the SDP only when the
 * envelope is well formed and its tag matches the expected kind.
 */
#include "signal/auth.h"

#include <gtest/gtest.h>

#include <numeric>

#include "core/json_writer.h"
#include "signal/hex.h"

namespace qa {
namespace {

std::string hex(std::span<const uint8_t> bytes) {
  return to_lower_hex(bytes);
}

// The key's bytes count up from 0, so tags made with it are fixed and can be written into the
// expected strings.
SessionKey counting_key() {
  SessionKey key;
  std::iota(key.begin(), key.end(), uint8_t{0});
  return key;
}

// A short SDP with CRLF line endings, reused as the signed payload.
const std::string kSdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n";

TEST(SessionKey, Pbkdf2KnownAnswers) {
  // The same password and salt at two iteration counts; each result is 32 bytes, printed as 64 hex
  // digits.
  EXPECT_EQ(hex(pbkdf2_hmac_sha256("password", "salt", 1)),
            "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
  EXPECT_EQ(hex(pbkdf2_hmac_sha256("password", "salt", 4096)),
            "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
}

// The console derives the same key independently: pins the iteration count and the UTF-8
// encoding of non-ASCII secrets and sessions.
TEST(SessionKey, ProtocolDerivationAndSessionBinding) {
  const SessionKey key = derive_session_key("é2Z9", "séance-1");
  EXPECT_EQ(hex(key), "42c56e80fff389b9368c1d215fdfb208dcf4422047f027e5ebc23aeffac8a5bb");

  // Only the session name differs, so each key belongs to one session and a tag made under one key
  // fails under the other.
  const SessionKey other = derive_session_key("é2Z9", "séance-2");
  EXPECT_NE(key, other);
  const std::string tag = hex(mac_state(key, "offer", kSdp).finish());
  EXPECT_TRUE(verify_mac(key, "offer", kSdp, tag));
  EXPECT_FALSE(verify_mac(other, "offer", kSdp, tag));
}

TEST(MacState, TagCoversKindSeparatorAndSdp) {
  EXPECT_EQ(hex(mac_state(counting_key(), "offer", kSdp).finish()),
            "309a936a0afd50935d67f796291ef51d698ae621aa67dfb0a08f6c98ddea4159");
  // Feeding "offer", a newline and the SDP in arbitrary pieces gives the same tag as mac_state. So
  // the tag covers the kind, one newline separator and the SDP bytes, with no framing between
  // updates. finish is called on an rvalue.
  MacState pieces(counting_key());
  pieces.update("off");
  pieces.update("er\nv=0\r\n");
  pieces.update("o=- 1 2 IN IP4 127.0.0.1\r\n");
  EXPECT_EQ(hex(std::move(pieces).finish()),
            "309a936a0afd50935d67f796291ef51d698ae621aa67dfb0a08f6c98ddea4159");
}

TEST(VerifyMac, AcceptsOnlyTheExactTagInEitherCase) {
  const SessionKey key = counting_key();
  const std::string tag = hex(mac_state(key, "offer", kSdp).finish());
  std::string upper = tag;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string mixed = tag;
  // Upper-cases only the characters at even positions, leaving the others lower case.
  for (size_t i = 0; i < mixed.size(); i += 2) {
    mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));
  }
  std::string flipped = tag;
  // Changes the digit at index 10 to another digit, so length and alphabet stay valid while
  // exactly one digit is wrong.
  flipped[10] = flipped[10] == '0' ? '1' : '0';

  struct Case {
    const char* name;
    std::string kind, sdp, mac;
    bool expected;
  };
  // Only a tag of exactly 64 hex digits that matches kind and SDP passes. Digit case does not
  // matter, but the kind is compared case-sensitively, and any added character, prefix or missing
  // digit is refused.
  const Case cases[] = {
      {"lowercase", "offer", kSdp, tag, true},
      {"uppercase", "offer", kSdp, upper, true},
      {"mixed case", "offer", kSdp, mixed, true},
      {"63 digits", "offer", kSdp, tag.substr(0, 63), false},
      {"65 digits", "offer", kSdp, tag + "0", false},
      {"62 digits", "offer", kSdp, tag.substr(0, 62), false},
      {"66 digits", "offer", kSdp, tag + "00", false},
      {"empty", "offer", kSdp, "", false},
      // A std::string on the left of each "+": GCC 12 at -O3 warns (-Wrestrict, a false
      // positive) on a literal joined to a temporary string.
      {"leading space", "offer", kSdp, std::string(" ") + tag.substr(1), false},
      {"trailing space", "offer", kSdp, tag.substr(0, 63) + " ", false},
      {"0x prefix", "offer", kSdp, std::string("0x") + tag.substr(2), false},
      {"0x prefix, 66 long", "offer", kSdp, std::string("0x") + tag, false},
      {"not a digit", "offer", kSdp, std::string("g") + tag.substr(1), false},
      {"one digit changed", "offer", kSdp, flipped, false},
      {"other kind", "answer", kSdp, tag, false},
      {"kind case", "Offer", kSdp, tag, false},
      {"sdp byte changed", "offer", std::string("v=1") + kSdp.substr(3), tag, false},
      {"sdp shortened", "offer", kSdp.substr(0, kSdp.size() - 1), tag, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify_mac(key, c.kind, c.sdp, c.mac), c.expected) << c.name;
  }
}

TEST(Envelope, SealedAnswerIsCompactSortedAndVerifies) {
  const SessionKey key = counting_key();
  // The SDP holds a quote and a backslash, so the expected envelope shows their JSON escapes next
  // to the escaped CR and LF.
  const std::string sdp = "v=0\r\ns=\"x\"\\\r\n";
  const std::string sealed = seal_envelope(key, "answer", sdp);
  const std::string tag = hex(mac_state(key, "answer", sdp).finish());
  // The sealed form has no whitespace and lists its members as kind, mac, sdp.
  EXPECT_EQ(sealed, R"({"kind":"answer","mac":")" + tag + R"(","sdp":"v=0\r\ns=\"x\"\\\r\n"})");
  EXPECT_EQ(open_envelope(key, "answer", sealed), sdp);
  // A tag made for an answer never passes as an offer.
  std::string as_offer = sealed;
  // kind is the first member, so find hits the kind value; only the kind changes while the tag
  // stays the answer's.
  as_offer.replace(as_offer.find("answer"), 6, "offer");
  EXPECT_EQ(open_envelope(key, "offer", as_offer), std::nullopt);
}

TEST(Envelope, TestOfAReceivedMessage) {
  const SessionKey key = counting_key();
  const std::string tag = hex(mac_state(key, "offer", kSdp).finish());
  const std::string sdp_json = to_compact_json(Json(kSdp));
  auto object = [&](const std::string& members) { return "{" + members + "}"; };
  const std::string kind = R"("kind":"offer")";
  const std::string sdp = R"("sdp":)" + sdp_json;
  const std::string mac = R"("mac":")" + tag + "\"";

  struct Case {
    const char* name;
    std::string body;
    bool accepted;
  };
  // An envelope passes only as one JSON object: surrounding whitespace, any member order and
  // unknown members are allowed. kind must be exactly offer, mac and sdp must be strings, and each
  // member may appear only once. 200-deep nesting is refused even inside a member that would be
  // ignored, and the whole object wrapped as a JSON string is refused.
  const Case cases[] = {
      {"valid", object(kind + "," + mac + "," + sdp), true},
      {"members in another order", object(sdp + "," + kind + "," + mac), true},
      {"additional member", object(kind + "," + R"("extra":[1,{"a":null}],)" + mac + "," + sdp),
       true},
      {"whitespace around", " \n\t" + object(kind + "," + mac + "," + sdp) + "\r\n ", true},
      {"array", "[\"offer\"," + sdp_json + ",\"" + tag + "\"]", false},
      {"string", to_compact_json(Json(object(kind + "," + mac + "," + sdp))), false},
      {"not JSON", "offer " + tag, false},
      {"empty", "", false},
      {"text after the object", object(kind + "," + mac + "," + sdp) + "x", false},
      {"no mac", object(kind + "," + sdp), false},
      {"mac null", object(kind + "," + R"("mac":null,)" + sdp), false},
      {"mac as number", object(kind + "," + R"("mac":1234,)" + sdp), false},
      {"sdp not a string", object(kind + "," + mac + "," + R"("sdp":["v=0"])"), false},
      {"kind with capital O", object(R"("kind":"Offer",)" + mac + "," + sdp), false},
      {"kind answer", object(R"("kind":"answer",)" + mac + "," + sdp), false},
      {"kind given twice", object(kind + "," + R"("kind":"answer",)" + mac + "," + sdp), false},
      {"mac given twice", object(kind + "," + mac + "," + mac + "," + sdp), false},
      {"nested too deep",
       object(kind + "," + mac + "," + sdp + R"(,"x":)" + std::string(200, '[') +
              std::string(200, ']')),
       false},
      {"wrong tag", object(kind + "," + R"("mac":")" + std::string(64, 'a') + "\"," + sdp), false},
  };
  for (const auto& c : cases) {
    const auto opened = open_envelope(key, "offer", c.body);
    EXPECT_EQ(opened.has_value(), c.accepted) << c.name;
    if (opened) {
      // Whatever its layout, an accepted envelope yields the SDP unchanged.
      EXPECT_EQ(*opened, kSdp) << c.name;
    }
  }
}

}  // namespace
}  // namespace qa
