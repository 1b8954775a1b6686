#pragma once

// What the "files" fuzz targets share: a home folder of their own (uploads land in it, and it is
// emptied after every input), a sink that checks every reply the channel sends, and the rule that
// keeps requests away from the rest of the machine.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "core/json_reader.h"
#include "core/json_value.h"
#include "fuzz/fuzz_checks.h"
#include "main/message_sink.h"
#include "webrtc/data_channel.h"

namespace qa::fuzz {

inline const std::string& sandbox() {
  static const std::string path = [] {
    std::string p = "/tmp/qa-fuzz-files";
    std::filesystem::create_directories(p + "/Downloads/Quorvellan Assist");
    ::setenv("HOME", p.c_str(), 1);
    ::setenv("USERPROFILE", p.c_str(), 1);
    return p;
  }();
  return path;
}

// Removes what an input uploaded.
inline void empty_sandbox() {
  std::error_code ignored;
  std::filesystem::remove_all(sandbox() + "/Downloads/Quorvellan Assist", ignored);
}

// A path member the request may name: inside the sandbox, without "..".
inline bool confined(const json::Value* member) {
  const std::string* text = json::as_string(member);
  if (text == nullptr) return true;
  if (text->empty()) return true;  // the starting places, or the default folder
  return text->starts_with(sandbox()) && text->find("..") == std::string::npos;
}

// Every reply must be one message the channel can carry: text as a JSON object tagged "t", at
// most the message limit; binary at most one download chunk. A download is cut short after a few
// chunks by failing the send, as a closed channel would.
class CheckingSink final : public MessageSink {
 public:
  Status send_text(std::string_view text) override {
    require(text.size() <= webrtc::kMaxMessageSize, "a reply exceeds the message limit");
    auto value =
        json::decode_document(text, [](json::Reader& reader) { return reader.read_value(); });
    require(value.has_value(), "a reply is not JSON");
    require(json::as_string(json::find_member(*value, "t")) != nullptr, "a reply has no \"t\"");
    ++texts;
    return {};
  }
  Status send_binary(std::span<const std::uint8_t> bytes) override {
    require(!bytes.empty() && bytes.size() <= 16'000, "a chunk of the wrong size");
    if (++chunks > 4) return fail("closed");
    return {};
  }
  bool ended() const override { return false; }
  size_t texts = 0;
  size_t chunks = 0;
};

}  // namespace qa::fuzz
