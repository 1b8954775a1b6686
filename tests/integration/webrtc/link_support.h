/*
 * Gives the WebRTC integration tests their shared plumbing. AgentEvents turns the peer
 * connection's callbacks into queues that a test thread can block on. TestEncoder turns a solid
 * colour into one H.264 access unit. FrameFeeder runs a thread that encodes and writes those units
 * into a video track at a fixed pace until the feeder is destroyed. next_message reads a data
 * channel's events up to a deadline and skips anything that is not a message.
 */
#pragma once

// What the WebRTC integration tests share: the agent's event queues, an OpenH264 encoder of
// solid pictures and a 15-per-second feeder.

#include <wels/codec_api.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/queue.h"
#include "webrtc/peer_connection.h"

namespace qa::link {

using namespace std::chrono_literals;
using webrtc::ConnectionState;
using webrtc::DataChannel;
using webrtc::DataChannelEvent;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// 66,666,667 ns is one fifteenth of a second, rounded up; it is both the feeder's pacing step and
// the duration written with each sample.
constexpr auto kFrameDuration = std::chrono::nanoseconds(66'666'667);

// Returns a double so that timings below a millisecond survive in the printed measure lines.
inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The agent's side of the events, queued as the session's handler queues them.
class AgentEvents : public webrtc::PeerEventHandler {
 public:
  // Each queue is split into a sender, which the callbacks use, and a receiver, which the test
  // reads.
  AgentEvents() {
    std::tie(states_tx, states) = make_queue<ConnectionState>();
    std::tie(gathering_tx, gathering_done) = make_queue<int>(1);
    std::tie(channels_tx, channels) = make_queue<std::shared_ptr<DataChannel>>();
  }
  // Each callback only forwards its argument with try_send; the test reads it from the matching
  // receiver.
  void on_connection_state_change(ConnectionState state) override { states_tx.try_send(state); }
  void on_ice_gathering_state_change(webrtc::IceGatheringState state) override {
    // Only the complete state is forwarded, so gathering_done gets one value per finished
    // gathering and nothing for the states before it.
    if (state == webrtc::IceGatheringState::complete) gathering_tx.try_send(1);
  }
  void on_data_channel(std::shared_ptr<DataChannel> channel) override {
    channels_tx.try_send(std::move(channel));
  }

  Sender<ConnectionState> states_tx;
  Receiver<ConnectionState> states;
  Sender<int> gathering_tx;
  Receiver<int> gathering_done;
  Sender<std::shared_ptr<DataChannel>> channels_tx;
  Receiver<std::shared_ptr<DataChannel>> channels;
};

// Solid-colour pictures through OpenH264, as the capture thread would make them.
class TestEncoder {
 public:
  // Screen-content real-time mode at 320x240, 15 frames per second and 1,000,000 bit/s, under
  // bitrate rate control.
  TestEncoder() {
    WelsCreateSVCEncoder(&encoder_);
    SEncParamBase param{};
    param.iUsageType = SCREEN_CONTENT_REAL_TIME;
    param.iPicWidth = kWidth;
    param.iPicHeight = kHeight;
    param.iTargetBitrate = 1'000'000;
    param.fMaxFrameRate = 15;
    param.iRCMode = RC_BITRATE_MODE;
    encoder_->Initialize(&param);
  }
  ~TestEncoder() {
    encoder_->Uninitialize();
    WelsDestroySVCEncoder(encoder_);
  }

  // One access unit of a picture whose every pixel is (y, u, v).
  std::vector<uint8_t> encode(uint8_t y, uint8_t u, uint8_t v, bool key_frame) {
    // Builds I420 planes: full-size luma and two chroma planes a quarter of that size. For
    // example, 320x240 gives 76,800 luma bytes and 19,200 bytes each for U and V, every byte set
    // to one value.
    std::vector<uint8_t> luma(kWidth * kHeight, y), cb(kWidth * kHeight / 4, u),
        cr(kWidth * kHeight / 4, v);
    SSourcePicture picture{};
    picture.iColorFormat = videoFormatI420;
    picture.iPicWidth = kWidth;
    picture.iPicHeight = kHeight;
    picture.iStride[0] = kWidth;
    // The chroma stride is half the width, 160 bytes, which matches the quarter-size planes.
    picture.iStride[1] = picture.iStride[2] = kWidth / 2;
    picture.pData[0] = luma.data();
    picture.pData[1] = cb.data();
    picture.pData[2] = cr.data();
    // Timestamps advance by 67 ms per picture, about one fifteenth of a second: 0, 67, 134 and so
    // on.
    picture.uiTimeStamp = timestamp_ms_;
    timestamp_ms_ += 67;
    // Forcing an intra frame before EncodeFrame makes this picture a key frame.
    if (key_frame) encoder_->ForceIntraFrame(true);
    SFrameBSInfo info{};
    std::vector<uint8_t> unit;
    // A failed encode yields an empty vector, which FrameFeeder skips without counting it as
    // written or failed.
    if (encoder_->EncodeFrame(&picture, &info) != cmResultSuccess) return unit;
    // Each layer's NAL units lie back to back in pBsBuf, so summing their lengths gives the span
    // to copy; the layers are concatenated into one access unit.
    for (int layer = 0; layer < info.iLayerNum; ++layer) {
      const SLayerBSInfo& bs = info.sLayerInfo[layer];
      size_t size = 0;
      for (int nal = 0; nal < bs.iNalCount; ++nal) size += bs.pNalLengthInByte[nal];
      unit.insert(unit.end(), bs.pBsBuf, bs.pBsBuf + size);
    }
    return unit;
  }

 private:
  ISVCEncoder* encoder_ = nullptr;
  long long timestamp_ms_ = 0;
};

// Writes pictures at 15 per second until destroyed, answering key-frame requests.
class FrameFeeder {
 public:
  // The thread starts in the member initializer and captures this; the atomics are declared before
  // thread_, so they exist before the thread runs.
  FrameFeeder(std::shared_ptr<webrtc::VideoTrack> track, uint8_t y, uint8_t u, uint8_t v)
      : thread_([=, this] {
          TestEncoder encoder;
          bool first = true;
          // next advances by a fixed step rather than from the current time, so a slow encode is
          // followed by a shorter sleep and the average stays at 15 pictures per second.
          auto next = Clock::now();
          while (!stop_.load()) {
            // The first picture is always a key frame so the decoder can start; later pictures are
            // key frames only when the track hands over a request.
            bool key = first || track->take_key_frame_request();
            std::vector<uint8_t> unit = encoder.encode(y, u, v, key);
            first = false;
            if (!unit.empty()) {
              if (track->write_sample(unit, kFrameDuration)) {
                written_.fetch_add(1);
              } else {
                failed_.fetch_add(1);
              }
            }
            next += kFrameDuration;
            std::this_thread::sleep_until(next);
          }
        }) {}
  ~FrameFeeder() {
    // Sets the flag, then joins; the loop sees the flag at its next check, which is at most one
    // encode and one frame period later.
    stop_.store(true);
    thread_.join();
  }
  int written() const { return written_.load(); }
  int failed() const { return failed_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> written_{0};
  std::atomic<int> failed_{0};
  std::thread thread_;
};

// Waits until a data-channel message arrives or limit passes, discarding open and other
// non-message events on the way.
inline std::optional<DataChannelEvent> next_message(DataChannel& channel,
                                                    std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    auto event = channel.next_event_for(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (event && event->kind == DataChannelEvent::Kind::message) return event;
    // No event plus ended events means nothing more can come, so it returns at once instead of
    // spinning until the deadline.
    if (!event && channel.events_ended()) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace qa::link
