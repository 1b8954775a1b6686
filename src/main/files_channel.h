#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/error.h"
#include "core/json_value.h"
#include "core/json_writer.h"
#include "main/message_sink.h"
#include "main/upload.h"

namespace qa {

// Budget of one listing page: its "entries" array stays near 12 kB of JSON.
inline constexpr size_t kListingPageBudget = 12'000;
// Bytes asked for by each read of a download, and so the most one binary message carries.
inline constexpr size_t kDownloadChunkSize = 16'000;
// How long a download waits for a file with nothing to read yet before it looks again whether
// its channel has ended: the worker outlives its channel by at most about this.
inline constexpr std::chrono::milliseconds kDownloadWaitSlice{100};

// The handling of a "files" channel's messages. Every request is served completely, with all its
// sends, before the call returns; only a failed send is returned, and it ends the channel.
// `upload` is the channel's pending-upload slot, empty when the channel starts; releasing it when
// the channel ends closes a pending file and leaves it on disk.

// A text message: "list", "download", or else the upload protocol (including text that is not
// JSON, which gets the reply to an unknown message).
Status serve_files_request(MessageSink& sink, std::string_view payload,
                           std::optional<Upload>& upload);
// A binary message: the next bytes of the pending upload; an error reply is sent when they fail.
Status serve_file_chunk(MessageSink& sink, std::span<const std::uint8_t> bytes,
                        std::optional<Upload>& upload);

// "listing" pages of a folder (of the starting places for the empty path), or one "list_error".
Status serve_listing(MessageSink& sink, std::string_view path);
// "download_start", the contents in binary messages, "download_end"; or "download_error". Once
// the channel has ended, the download stops with the error "téléchargement interrompu".
Status serve_download(MessageSink& sink, std::string_view path);

// One read of a download from a non-blocking descriptor: the bytes read (0 at the end of the
// file), or none once the sink's channel has ended. While the file has nothing to give, it waits
// in slices of kDownloadWaitSlice, so no read holds the worker after its channel has gone.
Result<std::optional<size_t>> read_download_chunk(int fd, std::span<std::uint8_t> buffer,
                                                  const MessageSink& sink);

// A request as read by the project's strict JSON reader, or null when the payload is not JSON.
json::Value parse_files_request(std::string_view payload);

}  // namespace qa
