// One text message of a "files" channel, as the technician's console may send it: the request
// is decoded and served (listings, downloads and the upload protocol, confined to a folder of
// the target's own), and every reply fits one message and is tagged.

#include <optional>

#include "fuzz/main/files_sandbox.h"
#include "main/files_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qa::fuzz;
  const std::string_view payload = bytes(data, size);
  sandbox();
  // Decoding alone for every input; serving only for requests that stay in the sandbox.
  const qa::json::Value request = qa::parse_files_request(payload);
  if (!confined(qa::json::find_member(request, "path")) ||
      !confined(qa::json::find_member(request, "dir"))) {
    return 0;
  }
  CheckingSink sink;
  std::optional<qa::Upload> upload;
  require(qa::serve_files_request(sink, payload, upload) || sink.chunks > 4,
          "a request failed without a failed send");
  require(sink.texts >= 1, "a request got no reply");
  upload.reset();
  empty_sandbox();
  return 0;
}
