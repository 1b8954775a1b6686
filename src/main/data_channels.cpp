#include "main/data_channels.h"

#include <fmt/format.h>

#include <atomic>
#include <optional>

#include "core/detached_thread.h"
#include "core/error.h"
#include "main/control_channel.h"
#include "main/files_channel.h"
#include "main/upload.h"

namespace qa {
namespace {

using webrtc::DataChannelEvent;

constexpr std::string_view kControl = "control";
constexpr std::string_view kFiles = "files";

// One of the session's kMaxServedChannels places, held by a channel's worker for its life.
class ChannelSlot {
 public:
  static std::optional<ChannelSlot> take(const std::shared_ptr<std::atomic<size_t>>& served) {
    size_t now = served->load();
    do {
      if (now >= kMaxServedChannels) return std::nullopt;
    } while (!served->compare_exchange_weak(now, now + 1));
    return ChannelSlot(served);
  }
  ChannelSlot(ChannelSlot&& other) noexcept : served_(std::move(other.served_)) {}
  ChannelSlot& operator=(ChannelSlot&&) = delete;
  ~ChannelSlot() {
    if (served_) served_->fetch_sub(1);
  }

 private:
  explicit ChannelSlot(std::shared_ptr<std::atomic<size_t>> served) : served_(std::move(served)) {}
  std::shared_ptr<std::atomic<size_t>> served_;
};

void refuse_channel(webrtc::DataChannel& channel, Console& console, std::string_view reason) {
  channel.close();
  console.err(fmt::format("Canal fermé : {}", reason));
}

Status handle_files_message(MessageSink& sink, const DataChannelEvent& event,
                            std::optional<Upload>& upload) {
  if (event.binary) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(event.data.data());
    return serve_file_chunk(sink, {bytes, event.data.size()}, upload);
  }
  return serve_files_request(sink, event.data, upload);
}

}  // namespace

Status DataChannelSink::send_text(std::string_view text) {
  return channel_.send_text(text);
}

Status DataChannelSink::send_binary(std::span<const std::uint8_t> bytes) {
  return channel_.send_binary(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Status handle_channel(ChannelContext& context) {
  // The label is fixed when the channel is created; read it once and compare bytes only.
  const std::string label = context.channel->label();
  DataChannelSink sink(*context.channel);
  std::optional<Upload> upload;  // dropping it closes a pending file and leaves it on disk
  while (auto event = context.channel->next_event()) {
    switch (event->kind) {
      case DataChannelEvent::Kind::closed:
        return {};
      case DataChannelEvent::Kind::overflowed:
        return fail(std::move(event->data));
      case DataChannelEvent::Kind::open:
        if (label == kControl) {
          if (auto sent = open_control_channel(context.services, sink); !sent) return sent;
        }
        break;
      case DataChannelEvent::Kind::message:
        if (label == kControl) {
          if (auto handled = handle_control_message(context.services, sink, event->data);
              !handled) {
            return handled;
          }
        } else if (label == kFiles) {
          if (auto handled = handle_files_message(sink, *event, upload); !handled) return handled;
        }
        break;
    }
  }
  return {};
}

void channel_task(ChannelContext context) {
  if (auto handled = handle_channel(context); !handled) {
    // The console learns that nothing more is read, and stops sending into the void.
    context.channel->close();
    context.services.console->err(fmt::format("Canal fermé : {}", handled.error().message()));
  }
}

void accept_data_channels(Receiver<std::shared_ptr<webrtc::DataChannel>> data_channels,
                          ChannelServices services) {
  auto served = std::make_shared<std::atomic<size_t>>(0);
  while (auto channel = data_channels.receive()) {
    std::optional<ChannelSlot> slot = ChannelSlot::take(served);
    if (!slot) {
      refuse_channel(**channel, *services.console,
                     fmt::format("trop de canaux ouverts ({} au plus)", kMaxServedChannels));
      continue;
    }
    std::shared_ptr<webrtc::DataChannel> kept = *channel;
    ChannelContext context{services, std::move(*channel)};
    auto spawned =
        spawn_detached([context = std::move(context), slot = std::move(*slot)]() mutable {
          channel_task(std::move(context));
        });
    if (!spawned) refuse_channel(*kept, *services.console, spawned.error().message());
  }
}

Status spawn_data_channel_acceptor(Receiver<std::shared_ptr<webrtc::DataChannel>> data_channels,
                                   ChannelServices services) {
  return spawn_detached(
      [data_channels = std::move(data_channels), services = std::move(services)]() mutable {
        accept_data_channels(std::move(data_channels), std::move(services));
      });
}

}  // namespace qa
