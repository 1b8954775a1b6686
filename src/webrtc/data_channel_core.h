#pragma once

// Internal to src/webrtc: the state of one data channel shared between GStreamer's callbacks,
// the user's DataChannel and the PeerConnection that ends it.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/byte_budget.h"
#include "core/queue.h"
#include "webrtc/data_channel.h"
#include "webrtc/gst_support.h"
#include "webrtc/text_payloads.h"

namespace qa::webrtc {

struct DataChannelCore : std::enable_shared_from_this<DataChannelCore> {
  // `budget`: shared by the channels of one connection (kMaxWaitingBytes).
  DataChannelCore(GstWebRTCDataChannel* channel, size_t write_limit,
                  std::shared_ptr<TextPayloads> texts, std::shared_ptr<ByteBudget> budget);
  ~DataChannelCore();

  // Connects the channel's signals. Called where the channel first appears, before any of its
  // events can be missed.
  void connect_signals();
  // Reads the label and sets the buffered-amount threshold. Never from a GStreamer callback:
  // touching the channel's properties there can deadlock.
  void configure_from_our_thread();

  // From GStreamer's threads (and our own): record and queue, never block on anything but the
  // brief lock of this core.
  void push_open();
  void push_message(bool binary, std::string data);
  // A text message as webrtcbin emits it (cut at its first NUL), made whole again.
  void push_text(std::string_view text);
  void push_closed();
  void notify_progress();

  // Starts webrtcbin's closing procedure of an open channel; true when its end is to be awaited.
  bool start_closing();
  bool has_ended();

  // The connection is going away: wait for a send in progress, never call into GStreamer for
  // this channel again, and end its events.
  void detach();

  const GObjectPtr<GstWebRTCDataChannel> channel;
  const size_t write_limit;
  const std::shared_ptr<TextPayloads> texts;
  const std::shared_ptr<ByteBudget> budget;
  std::string label;

  // Held across each call into GStreamer that sends or closes, so detach() can wait them out.
  std::mutex gst_mutex;
  bool detached = false;  // guarded by gst_mutex

  std::mutex mutex;
  std::condition_variable progress;
  uint64_t generation = 0;  // bumped on every buffered-amount-low report and at the end
  bool open_reported = false;
  bool ended = false;
  // Set by the message that found no room; later messages are dropped. Our side reports it,
  // closes the channel and drops what waits (never from GStreamer's thread).
  bool overflowed = false;
  bool overflow_reported = false;
  Sender<DataChannelEvent> events;
  std::optional<Receiver<DataChannelEvent>> receiver;  // until a DataChannel takes it

 private:
  // A message of the peer found no room before it reached the channel.
  void push_overflow();
  // With `mutex` held.
  void mark_overflowed();

  std::vector<gulong> handlers_;
};

}  // namespace qa::webrtc
