#include "platform/x11/edid.h"

#include <array>

#include "platform/x11/xlib.h"

namespace qa::platform::x11 {

namespace {

constexpr std::array<uint8_t, 8> kHeader = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr size_t kBaseBlockSize = 128;
constexpr size_t kFirstDescriptor = 54;
constexpr size_t kDescriptorSize = 18;
constexpr size_t kDescriptorCount = 4;
constexpr uint8_t kMonitorNameTag = 0xFC;

}  // namespace

std::optional<std::string> edid_monitor_name(std::span<const uint8_t> edid) {
  if (edid.size() < kBaseBlockSize) return std::nullopt;
  for (size_t i = 0; i < kHeader.size(); ++i) {
    if (edid[i] != kHeader[i]) return std::nullopt;
  }
  for (size_t d = 0; d < kDescriptorCount; ++d) {
    auto descriptor = edid.subspan(kFirstDescriptor + d * kDescriptorSize, kDescriptorSize);
    // Display descriptors (as opposed to detailed timings) start with a zero pixel clock.
    if (descriptor[0] != 0 || descriptor[1] != 0 || descriptor[3] != kMonitorNameTag) continue;
    std::string name;
    for (uint8_t byte : descriptor.subspan(5)) {
      if (byte == 0x0A) break;  // the name ends with a line feed, then space padding
      if (byte >= 0x20 && byte < 0x7F) {
        name.push_back(static_cast<char>(byte));
      } else {
        name += "\xEF\xBF\xBD";
      }
    }
    size_t first = name.find_first_not_of(' ');
    if (first == std::string::npos) return std::nullopt;
    size_t last = name.find_last_not_of(' ');
    return name.substr(first, last - first + 1);
  }
  return std::nullopt;
}

}  // namespace qa::platform::x11
