// An upload as the technician's console may drive it: "file_start" with a size and a name taken
// from the input, then binary chunks of lengths taken from the input, then "file_end". Every
// reply fits one message; the file is kept only when exactly the announced bytes came.

#include <sys/stat.h>

#include <optional>

#include "core/json_writer.h"
#include "core/utf8.h"
#include "fuzz/main/files_sandbox.h"
#include "main/files_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qa::fuzz;
  sandbox();
  if (size < 3) return 0;
  const uint64_t announced = (uint64_t{data[0]} << 8 | data[1]) % 4096;
  const size_t name_length = data[2] % 16;
  data += 3;
  size -= 3;
  if (size < name_length) return 0;
  const std::string name(bytes(data, name_length));
  data += name_length;
  size -= name_length;

  CheckingSink sink;
  std::optional<qa::Upload> upload;
  const qa::Json start{{"name", qa::utf8_lossy(name)}, {"size", announced}, {"t", "file_start"}};
  require(qa::serve_files_request(sink, qa::to_compact_json(start), upload).has_value(),
          "file_start failed a send");
  // Chunks: one length byte, then that many bytes (fewer at the end of the input).
  uint64_t sent = 0;
  while (size > 0) {
    const size_t length = std::min<size_t>(data[0], size - 1);
    std::span<const uint8_t> chunk(data + 1, length);
    data += 1 + length;
    size -= 1 + length;
    sent += length;
    require(qa::serve_file_chunk(sink, chunk, upload).has_value(), "a chunk failed a send");
  }
  const bool started = upload.has_value();
  const std::string path = started ? upload->path : std::string();
  require(qa::serve_files_request(sink, R"({"t":"file_end"})", upload).has_value(),
          "file_end failed a send");
  if (started && sent == announced) {
    struct stat status {};
    require(::stat(path.c_str(), &status) == 0 && static_cast<uint64_t>(status.st_size) == sent,
            "a complete upload was not kept whole");
  }
  upload.reset();
  empty_sandbox();
  return 0;
}
