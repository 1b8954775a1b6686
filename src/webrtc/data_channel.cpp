#include "webrtc/data_channel.h"

#include <fmt/format.h>

#include "core/console.h"
#include "webrtc/data_channel_core.h"

namespace qa::webrtc {
namespace {

constexpr auto kProgressRecheck = std::chrono::milliseconds(50);

using Core = DataChannelCore;

void on_open(GstWebRTCDataChannel*, gpointer user_data) {
  if (auto core = lock_target<Core>(user_data)) core->push_open();
}

void on_close(GstWebRTCDataChannel*, gpointer user_data) {
  if (auto core = lock_target<Core>(user_data)) core->push_closed();
}

void on_message_string(GstWebRTCDataChannel*, const gchar* text, gpointer user_data) {
  if (auto core = lock_target<Core>(user_data)) {
    // NULL is webrtcbin's empty text message, which no recorded payload stands for.
    if (text == nullptr) {
      core->push_message(false, std::string());
    } else {
      core->push_text(text);
    }
  }
}

void on_message_data(GstWebRTCDataChannel*, GBytes* bytes, gpointer user_data) {
  auto core = lock_target<Core>(user_data);
  if (!core) return;
  std::string data;
  if (bytes != nullptr) {
    gsize size = 0;
    const auto* p = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    data.assign(p, size);
  }
  core->push_message(true, std::move(data));
}

void on_buffered_amount_low(GstWebRTCDataChannel*, gpointer user_data) {
  if (auto core = lock_target<Core>(user_data)) core->notify_progress();
}

}  // namespace

DataChannelCore::DataChannelCore(GstWebRTCDataChannel* raw_channel, size_t limit,
                                 std::shared_ptr<TextPayloads> text_payloads,
                                 std::shared_ptr<ByteBudget> shared_budget)
    : channel(retain(raw_channel)),
      write_limit(limit),
      texts(std::move(text_payloads)),
      budget(std::move(shared_budget)) {
  auto [tx, rx] = make_queue<DataChannelEvent>(kMaxWaitingMessages);
  events = std::move(tx);
  receiver.emplace(std::move(rx));
}

DataChannelCore::~DataChannelCore() {
  for (gulong id : handlers_) g_signal_handler_disconnect(channel.get(), id);
}

void DataChannelCore::connect_signals() {
  std::weak_ptr<Core> self = weak_from_this();
  handlers_ = {
      connect_weak(channel.get(), "on-open", G_CALLBACK(on_open), self),
      connect_weak(channel.get(), "on-close", G_CALLBACK(on_close), self),
      connect_weak(channel.get(), "on-message-string", G_CALLBACK(on_message_string), self),
      connect_weak(channel.get(), "on-message-data", G_CALLBACK(on_message_data), self),
      connect_weak(channel.get(), "on-buffered-amount-low", G_CALLBACK(on_buffered_amount_low),
                   self),
  };
}

void DataChannelCore::configure_from_our_thread() {
  gchar* raw_label = nullptr;
  g_object_get(channel.get(), "label", &raw_label, nullptr);
  GCharPtr owned(raw_label);
  label = raw_label != nullptr ? raw_label : "";
  // webrtcbin reports a crossing below this threshold: the moment a waiting send may go.
  g_object_set(channel.get(), "buffered-amount-low-threshold", static_cast<guint64>(write_limit),
               nullptr);
}

std::string overflow_reason() {
  return fmt::format("trop de messages en attente ({} messages ou {} Mio au plus)",
                     kMaxWaitingMessages, kMaxWaitingBytes / (1024 * 1024));
}

void DataChannelCore::push_open() {
  std::lock_guard lock(mutex);
  // A channel the peer opens arrives open and may still report on-open afterwards.
  if (open_reported || ended) return;
  open_reported = true;
  events.try_send(DataChannelEvent{DataChannelEvent::Kind::open, false, {}, {}});
}

void DataChannelCore::push_message(bool binary, std::string data) {
  {
    std::lock_guard lock(mutex);
    if (ended || overflowed) return;
    if (auto share = budget->take(data.size() + kEventCost)) {
      // A gone reader drops the event, and with it its share.
      if (events.try_send(DataChannelEvent{DataChannelEvent::Kind::message, binary, std::move(data),
                                           std::move(*share)}) != SendResult::full) {
        return;
      }
    }
    mark_overflowed();
  }
  // A send waiting for room fails at once.
  progress.notify_all();
}

void DataChannelCore::push_overflow() {
  {
    std::lock_guard lock(mutex);
    if (ended || overflowed) return;
    mark_overflowed();
  }
  progress.notify_all();
}

void DataChannelCore::mark_overflowed() {
  overflowed = true;
  ++generation;
  // Wakes a reader that waits on an empty queue (the budget ran out in other channels); a full
  // queue has a reader busy, which sees the overflow before its next message.
  events.try_send(DataChannelEvent{DataChannelEvent::Kind::overflowed, false, {}, {}});
}

void DataChannelCore::push_text(std::string_view text) {
  if (!texts) {
    push_message(false, std::string(text));
    return;
  }
  // The stream identifier is read here, where webrtcbin holds no lock of the channel.
  gint stream = -1;
  g_object_get(channel.get(), "id", &stream, nullptr);
  if (stream < 0) {
    push_message(false, std::string(text));
  } else if (auto whole = texts->take(static_cast<uint32_t>(stream), text)) {
    push_message(false, std::move(*whole));
  } else {
    // Its payload found no room where it was recorded: the message is lost, as one that finds
    // no room in the queue.
    push_overflow();
  }
}

void DataChannelCore::push_closed() {
  {
    std::lock_guard lock(mutex);
    if (ended) return;
    ended = true;
    ++generation;
    events.try_send(DataChannelEvent{DataChannelEvent::Kind::closed, false, {}, {}});
    events.reset();
  }
  progress.notify_all();
}

void DataChannelCore::notify_progress() {
  {
    std::lock_guard lock(mutex);
    ++generation;
  }
  progress.notify_all();
}

bool DataChannelCore::start_closing() {
  if (has_ended()) return false;
  std::lock_guard lock(gst_mutex);
  if (detached) return false;
  gst_webrtc_data_channel_close(channel.get());
  return true;
}

bool DataChannelCore::has_ended() {
  std::lock_guard lock(mutex);
  return ended;
}

void DataChannelCore::detach() {
  {
    std::lock_guard lock(gst_mutex);
    detached = true;
  }
  push_closed();
}

DataChannel::DataChannel(std::shared_ptr<DataChannelCore> core) : core_(std::move(core)) {
  std::lock_guard lock(core_->mutex);
  events_ = std::move(*core_->receiver);
  core_->receiver.reset();
}

DataChannel::~DataChannel() = default;

const std::string& DataChannel::label() const {
  return core_->label;
}

std::optional<DataChannelEvent> DataChannel::take_overflow() {
  {
    std::lock_guard lock(core_->mutex);
    if (!core_->overflowed || core_->overflow_reported) return std::nullopt;
    core_->overflow_reported = true;
  }
  close();
  // Gives their bytes back to the connection's budget now; nothing more is queued after them.
  while (events_.try_receive()) {
  }
  return DataChannelEvent{DataChannelEvent::Kind::overflowed, false, overflow_reason(), {}};
}

std::optional<DataChannelEvent> DataChannel::reported(std::optional<DataChannelEvent> event) {
  // The queue's overflow marker only wakes the reader; the overflow itself is reported once.
  if (event && event->kind == DataChannelEvent::Kind::overflowed) return take_overflow();
  return event;
}

std::optional<DataChannelEvent> DataChannel::next_event() {
  if (auto overflow = take_overflow()) return overflow;
  return reported(events_.receive());
}

std::optional<DataChannelEvent> DataChannel::next_event_for(std::chrono::milliseconds timeout) {
  if (auto overflow = take_overflow()) return overflow;
  return reported(events_.receive_for(timeout));
}

bool DataChannel::events_ended() const {
  return events_.ended();
}

bool DataChannel::closed() const {
  return core_->has_ended();
}

Status DataChannel::send_text(std::string_view text) {
  return send(text, false);
}

Status DataChannel::send_binary(std::string_view bytes) {
  return send(bytes, true);
}

size_t DataChannel::buffered_amount() const {
  std::lock_guard lock(core_->gst_mutex);
  if (core_->detached) return 0;
  guint64 amount = 0;
  g_object_get(core_->channel.get(), "buffered-amount", &amount, nullptr);
  return static_cast<size_t>(amount);
}

Status DataChannel::wait_buffered_below(size_t limit) {
  auto closed = [this] {
    return fail(fmt::format("data channel \"{}\" closed", echoed(core_->label)));
  };
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard lock(core_->mutex);
      if (core_->overflowed) return fail(overflow_reason());
      if (core_->ended) return closed();
      seen = core_->generation;
    }
    // Read outside our lock: GStreamer takes the channel's own lock for it, and its callbacks
    // take ours.
    if (buffered_amount() < limit) return {};
    std::unique_lock lock(core_->mutex);
    core_->progress.wait_for(lock, kProgressRecheck, [&] {
      return core_->ended || core_->overflowed || core_->generation != seen;
    });
  }
}

Status DataChannel::send(std::string_view bytes, bool binary) {
  if (bytes.size() > kMaxMessageSize) {
    return fail(fmt::format("message of {} bytes exceeds the data channel limit of {} bytes",
                            bytes.size(), kMaxMessageSize));
  }
  // webrtcbin hands an empty message to SCTP as zero bytes, which never leave: refuse it rather
  // than lose it.
  if (bytes.empty()) return fail("webrtcbin cannot send an empty message");
  if (!binary && bytes.find('\0') != std::string_view::npos) {
    return fail("a text message cannot carry a NUL byte");
  }
  if (auto waited = wait_buffered_below(core_->write_limit); !waited) return waited;

  std::lock_guard lock(core_->gst_mutex);
  if (core_->detached) return fail(fmt::format("data channel \"{}\" closed", echoed(core_->label)));
  GError* raw_error = nullptr;
  gboolean sent;
  if (binary) {
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    sent = gst_webrtc_data_channel_send_data_full(core_->channel.get(), data, &raw_error);
    g_bytes_unref(data);
  } else {
    // webrtcbin takes text as a C string; the copy gives it its terminator.
    std::string text(bytes);
    sent = gst_webrtc_data_channel_send_string_full(core_->channel.get(), text.c_str(), &raw_error);
  }
  GErrorPtr error(raw_error);
  if (!sent) {
    return fail(fmt::format("data channel \"{}\": {}", echoed(core_->label),
                            error ? error->message : "send failed"));
  }
  return {};
}

void DataChannel::close() {
  std::lock_guard lock(core_->gst_mutex);
  if (!core_->detached) gst_webrtc_data_channel_close(core_->channel.get());
}

}  // namespace qa::webrtc
