#pragma once

#include <chrono>
#include <optional>

#include "core/json_writer.h"
#include "webrtc/data_channel.h"

namespace qa::test {

using Clock = std::chrono::steady_clock;

// The next message of a channel within the limit, skipping its open event.
inline std::optional<webrtc::DataChannelEvent> next_message(webrtc::DataChannel& channel,
                                                            std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds(0)) return std::nullopt;
    auto event = channel.next_event_for(left);
    if (!event) {
      if (channel.events_ended()) return std::nullopt;
      continue;
    }
    if (event->kind == webrtc::DataChannelEvent::Kind::message) return event;
  }
}

// Waits for the channel's open event (a send before it would be refused).
inline bool wait_open(webrtc::DataChannel& channel, std::chrono::milliseconds limit) {
  auto event = channel.next_event_for(limit);
  return event && event->kind == webrtc::DataChannelEvent::Kind::open;
}

// The next text message as JSON (null when none came in time or it was binary).
inline Json next_json(webrtc::DataChannel& channel, std::chrono::milliseconds limit) {
  auto message = next_message(channel, limit);
  if (!message || message->binary) return nullptr;
  return Json::parse(message->data, nullptr, false);
}

}  // namespace qa::test
