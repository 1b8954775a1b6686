/*
 * Tests edid_monitor_name on EDID blocks built by hand. edid_with writes the fixed header and up
 * to four 18-byte descriptors starting at byte 54. text_descriptor puts a tag in byte 3 and text
 * from byte 5, ending it with a line feed and space padding. Only a text descriptor tagged 0xFC
 * gives a name, trimmed, with non-ASCII bytes replaced. Blocks shorter than 128 bytes or with a
 * wrong header give none.
 */
#include "platform/x11/edid.h"

#include <gtest/gtest.h>

#include <vector>

namespace qa::platform::x11 {
namespace {

// A 128-byte base block with the given 18-byte descriptors in slots 0 to 3.
std::vector<uint8_t> edid_with(const std::vector<std::vector<uint8_t>>& descriptors) {
  std::vector<uint8_t> block(128, 0);
  const uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(std::begin(header), std::end(header), block.begin());
  for (size_t i = 0; i < descriptors.size(); ++i) {
    std::copy(descriptors[i].begin(), descriptors[i].end(), block.begin() + 54 + i * 18);
  }
  return block;
}

std::vector<uint8_t> text_descriptor(uint8_t tag, const std::string& text) {
  std::vector<uint8_t> d = {0, 0, 0, tag, 0};
  for (char c : text) d.push_back(static_cast<uint8_t>(c));
  // Five header bytes plus 13 characters fill all 18, so a 13-character text has no line feed.
  if (d.size() < 18) d.push_back(0x0A);
  while (d.size() < 18) d.push_back(0x20);
  return d;
}

std::vector<uint8_t> timing_descriptor() {
  // Bytes 0 to 2 are nonzero, so even with 0xFC in byte 3 this must not be read as a name.
  std::vector<uint8_t> d(18, 0x11);  // nonzero pixel clock: a detailed timing
  d[3] = 0xFC;
  return d;
}

TEST(EdidMonitorName, FindsTheNameDescriptor) {
  struct Case {
    const char* what;
    std::vector<uint8_t> edid;
    std::optional<std::string> expected;
  };
  std::vector<Case> cases = {
      {"name in the last slot",
       edid_with({timing_descriptor(), text_descriptor(0xFF, "SERIAL1"), text_descriptor(0xFD, ""),
                  text_descriptor(0xFC, "DELL U2720Q")}),
       "DELL U2720Q"},
      {"13 characters, no line feed", edid_with({text_descriptor(0xFC, "ABCDEFGHIJKLM")}),
       "ABCDEFGHIJKLM"},
      {"padding spaces trimmed", edid_with({text_descriptor(0xFC, "  LG  ")}), "LG"},
      {"a timing with the tag byte is no name", edid_with({timing_descriptor()}), std::nullopt},
      {"blank name", edid_with({text_descriptor(0xFC, "   ")}), std::nullopt},
      {"serial only", edid_with({text_descriptor(0xFF, "123")}), std::nullopt},
      {"non-ASCII byte replaced",
       edid_with({text_descriptor(0xFC,
                                  "A\x80"
                                  "B")}),
       "A\xEF\xBF\xBD"
       "B"},
      {"too short", std::vector<uint8_t>(100, 0), std::nullopt},
  };
  auto bad_header = edid_with({text_descriptor(0xFC, "X")});
  // Changing a single header byte is enough to reject a block that still holds a valid name.
  bad_header[0] = 1;
  cases.push_back({"not an EDID", bad_header, std::nullopt});
  for (const auto& c : cases) EXPECT_EQ(edid_monitor_name(c.edid), c.expected) << c.what;
}

}  // namespace
}  // namespace qa::platform::x11
