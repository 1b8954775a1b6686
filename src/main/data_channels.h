#pragma once

#include <memory>
#include <string>

#include "core/queue.h"
#include "main/channel_services.h"
#include "main/message_sink.h"
#include "webrtc/data_channel.h"

namespace qa {

// Sends on a data channel. Each send waits first while this channel's own send buffer holds the
// write limit set for its peer connection or more, so a download keeps at most one chunk in hand.
class DataChannelSink final : public MessageSink {
 public:
  explicit DataChannelSink(webrtc::DataChannel& channel) : channel_(channel) {}
  Status send_text(std::string_view text) override;
  Status send_binary(std::span<const std::uint8_t> bytes) override;
  bool ended() const override { return channel_.closed(); }

 private:
  webrtc::DataChannel& channel_;
};

// What each channel's worker owns.
struct ChannelContext {
  ChannelServices services;
  std::shared_ptr<webrtc::DataChannel> channel;
};

// Channels served at once in one session. A console opens two ("control" and "files"); each one
// served holds a thread, so a console that opens hundreds must not get hundreds of threads.
inline constexpr size_t kMaxServedChannels = 32;

// Serves every channel the technician opens, one detached worker thread per channel, until the
// queue of channels closes (when the session's peer connection is released) and is drained.
// A channel beyond kMaxServedChannels, or one whose worker cannot be started, is closed at once
// with its "Canal fermé : {}" line and holds no thread.
void accept_data_channels(Receiver<std::shared_ptr<webrtc::DataChannel>> data_channels,
                          ChannelServices services);

// Starts the acceptor on a detached thread of its own, or says why it cannot start.
Status spawn_data_channel_acceptor(Receiver<std::shared_ptr<webrtc::DataChannel>> data_channels,
                                   ChannelServices services);

// One channel's worker: handles its events and prints "Canal fermé : {}" when that fails.
void channel_task(ChannelContext context);

// Reads the label once, then handles the channel's events strictly one at a time until it closes.
// A pending upload's file is closed, not deleted, however the handling ends.
Status handle_channel(ChannelContext& context);

}  // namespace qa
