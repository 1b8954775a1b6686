#pragma once

#include <memory>
#include <string>

#include "core/json_writer.h"
#include "core/queue.h"
#include "input/command.h"
#include "main/message_sink.h"
#include "platform/platform.h"
#include "video/screens.h"
#include "webrtc/data_channel.h"

namespace qa {

// The peer connection's data-channel write limit: a send waits while its channel holds this many
// bytes or more.
inline constexpr size_t kDataChannelWriteLimit = 1'000'000;

// What each channel's worker owns.
struct ChannelContext {
  Sender<Command> commands;
  ScreenState screen_state;
  std::string machine_id;
  std::shared_ptr<webrtc::DataChannel> channel;
  std::shared_ptr<platform::Platform> platform;
};

// Sends on a data channel under the write limit.
class DataChannelSink final : public MessageSink {
 public:
  explicit DataChannelSink(webrtc::DataChannel& channel) : channel_(channel) {}
  Status send_text(std::string_view text) override;
  Status send_binary(std::span<const std::uint8_t> bytes) override;

 private:
  webrtc::DataChannel& channel_;
};

// Serves every channel the technician opens, one detached worker thread per channel, until the
// queue of channels closes (when the session's peer connection is released).
void accept_data_channels(Receiver<std::shared_ptr<webrtc::DataChannel>> data_channels,
                          Sender<Command> commands, ScreenState screen_state,
                          std::string machine_id, std::shared_ptr<platform::Platform> platform);

// Starts the acceptor on a detached thread of its own.
void spawn_data_channel_acceptor(Receiver<std::shared_ptr<webrtc::DataChannel>> data_channels,
                                 Sender<Command> commands, ScreenState screen_state,
                                 std::string machine_id,
                                 std::shared_ptr<platform::Platform> platform);

// One channel's worker: handles its events and prints "Canal fermé : {}" when that fails.
void channel_task(ChannelContext context);

// Reads the label once, then handles the channel's events strictly one at a time until it closes.
Status handle_channel(ChannelContext& context);

}  // namespace qa
