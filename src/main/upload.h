#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json_value.h"
#include "core/json_writer.h"
#include "core/unique_fd.h"

namespace qa {

// A file being received on a "files" channel. Dropping it closes the file and leaves it on disk.
struct Upload {
  std::string path;  // raw path bytes
  std::uint64_t expected = 0;
  std::uint64_t written = 0;
  UniqueFd file;

  // Completes the upload: with every announced byte received, flushes the file to the storage
  // device and returns its path; with bytes missing, deletes the file ("fichier incomplet").
  Result<std::string> finish() &&;
};

// Chooses and creates the destination: `dir` when given (an existing folder, never created), else
// "Downloads/Quorvellan Assist" in the home folder, created as needed. The file is always new: an
// existing name gets " (2)", " (3)"… before its extension, and nothing is ever overwritten or
// reached through a link.
Result<Upload> open_upload_target(std::string_view name, std::uint64_t size,
                                  std::optional<std::string_view> dir);

// Removes the control characters (U+0000–U+001F, U+007F–U+009F) and < > : " | ? *.
std::string sanitize_file_name(std::string_view name);

// The upload protocol. `upload` is the channel's pending-upload slot.
// A text message that is neither "list" nor "download" (null when it was not JSON): always one
// reply, "file_ready", "file_done" or "file_error".
Json handle_file_message(const json::Value& message, std::optional<Upload>& upload);
// A binary message: no reply, or a "file_error" reply after which the slot is empty.
std::optional<Json> handle_file_chunk(std::optional<Upload>& upload,
                                      std::span<const std::uint8_t> bytes);

}  // namespace qa
