#include "webrtc/peer_connection.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "webrtc/peer_events.h"
#include "webrtc/peer_parts.h"
#include "webrtc/pipeline.h"
#include "webrtc/sdp_edit.h"

namespace qa::webrtc {

namespace {

// The user's end of a session waits for the close; the session's end is due within 5 s of it.
constexpr auto kStopLimit = std::chrono::milliseconds(2000);

}  // namespace

PeerConnection::PeerConnection() = default;

PeerConnection::~PeerConnection() {
  // What close can say was left behind, nobody is left to hear here.
  (void)close();
}

Result<std::unique_ptr<PeerConnection>> PeerConnection::create(
    PeerConfig config, std::shared_ptr<PeerEventHandler> handler) {
  if (auto ready = ensure_gstreamer(); !ready) return std::unexpected(ready.error());
  std::unique_ptr<PeerConnection> connection(new PeerConnection());
  connection->parts_ = std::make_unique<PeerParts>();
  connection->parts_->handler = handler ? std::move(handler) : std::make_shared<PeerEventHandler>();
  if (auto started = connection->start(config); !started) {
    (void)connection->close();
    return std::unexpected(started.error());
  }
  return connection;
}

Status PeerConnection::start(const PeerConfig& config) {
  PeerParts& parts = *parts_;
  parts.config = config;
  core_ = std::make_shared<PeerCore>(config.data_channel_write_limit, config.max_data_streams);
  auto [tx, rx] = make_queue<PeerSignal>();
  core_->signals = std::move(tx);
  parts.signals = std::move(rx);

  if (auto built = build_pipeline(parts, core_); !built) return built;
  try {
    parts.event_thread = std::thread([this] { run_events(); });
  } catch (const std::system_error& error) {
    return fail(fmt::format("the WebRTC event thread cannot start: {}", error.what()));
  }
  if (gst_element_set_state(parts.pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return fail("the WebRTC pipeline cannot start");
  }
  return {};
}

std::optional<std::string> PeerConnection::local_description() const {
  if (parts_->closed) return std::nullopt;
  GstWebRTCSessionDescription* raw = nullptr;
  g_object_get(parts_->webrtcbin.get(), "local-description", &raw, nullptr);
  SessionDescriptionPtr description(raw);
  if (!description || description->sdp == nullptr) return std::nullopt;
  return sdp_text(*description->sdp);
}

Status PeerConnection::set_description(std::string_view sdp, bool offer, bool local) {
  const char* what = local ? "set-local-description" : "set-remote-description";
  GstSDPMessage* raw_message = nullptr;
  std::string text(sdp);
  if (gst_sdp_message_new_from_text(text.c_str(), &raw_message) != GST_SDP_OK) {
    return fail(fmt::format("{}: not a session description", what));
  }
  SessionDescriptionPtr description(gst_webrtc_session_description_new(
      offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, raw_message));
  PromisePtr promise(gst_promise_new());
  g_signal_emit_by_name(parts_->webrtcbin.get(), what, description.get(), promise.get());
  auto reply = wait_promise(promise.get(), what);
  if (!reply) return std::unexpected(reply.error());
  return {};
}

void PeerConnection::say_goodbye(const std::vector<std::shared_ptr<DataChannelCore>>& channels) {
  // A live peer answers the reset of each channel's SCTP stream at once and so learns that the
  // session is over; a vanished one never answers, hence the short limit.
  constexpr auto limit = std::chrono::milliseconds(200);
  bool waiting = false;
  for (const auto& channel : channels) waiting = channel->start_closing() || waiting;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (waiting && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    waiting = std::any_of(channels.begin(), channels.end(),
                          [](const auto& channel) { return !channel->has_ended(); });
  }
}

Status PeerConnection::close() {
  if (!parts_ || parts_->closed) return {};
  PeerParts& parts = *parts_;
  parts.closed = true;

  if (parts.event_thread.joinable()) {
    parts.stopping.store(true);
    core_->post({PeerSignal::Kind::wake, {}, {}, {}});
    parts.event_thread.join();
  }

  std::vector<std::shared_ptr<DataChannelCore>> channels;
  if (core_) {
    std::lock_guard lock(core_->channels_mutex);
    core_->closed = true;
    channels.swap(core_->channels);
  }
  say_goodbye(channels);
  // Sends in progress finish first; after this no user call reaches GStreamer.
  for (auto& channel : channels) channel->detach();
  if (parts.video) {
    std::lock_guard lock(parts.video->mutex);
    parts.video->closed = true;
  }

  // From our own thread, never from a callback: the pipeline's threads stop here. They go back
  // to GLib's shared thread pool, which ends each after 0.5 s without work, except up to two that
  // it keeps 15 s more in case new work comes (the next session's pipeline may take them over);
  // nothing waits for that.
  Status stopped = stop_pipeline(parts, kStopLimit);
  parts.handler.reset();
  return stopped;
}

}  // namespace qa::webrtc
