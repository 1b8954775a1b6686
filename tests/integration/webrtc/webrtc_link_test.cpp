// An answering PeerConnection with its video track and the test console, connected on loopback
// in one process: video both encoded and decoded with OpenH264, data channels both ways, and the
// report of a console that vanishes.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <wels/codec_api.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "console/test_console.h"
#include "core/queue.h"
#include "webrtc/peer_connection.h"

namespace qa {
namespace {

using namespace std::chrono_literals;
using webrtc::ConnectionState;
using webrtc::DataChannel;
using webrtc::DataChannelEvent;
using Clock = std::chrono::steady_clock;

constexpr int WIDTH = 320;
constexpr int HEIGHT = 240;
constexpr auto FRAME_DURATION = std::chrono::nanoseconds(66'666'667);

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The agent's side of the events, queued as the session's handler queues them.
class AgentEvents : public webrtc::PeerEventHandler {
 public:
  AgentEvents() {
    std::tie(states_tx, states) = make_queue<ConnectionState>();
    std::tie(gathering_tx, gathering_done) = make_queue<int>(1);
    std::tie(channels_tx, channels) = make_queue<std::shared_ptr<DataChannel>>();
  }
  void on_connection_state_change(ConnectionState state) override { states_tx.try_send(state); }
  void on_ice_gathering_state_change(webrtc::IceGatheringState state) override {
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
  TestEncoder() {
    WelsCreateSVCEncoder(&encoder_);
    SEncParamBase param{};
    param.iUsageType = SCREEN_CONTENT_REAL_TIME;
    param.iPicWidth = WIDTH;
    param.iPicHeight = HEIGHT;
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
    std::vector<uint8_t> luma(WIDTH * HEIGHT, y), cb(WIDTH * HEIGHT / 4, u),
        cr(WIDTH * HEIGHT / 4, v);
    SSourcePicture picture{};
    picture.iColorFormat = videoFormatI420;
    picture.iPicWidth = WIDTH;
    picture.iPicHeight = HEIGHT;
    picture.iStride[0] = WIDTH;
    picture.iStride[1] = picture.iStride[2] = WIDTH / 2;
    picture.pData[0] = luma.data();
    picture.pData[1] = cb.data();
    picture.pData[2] = cr.data();
    picture.uiTimeStamp = timestamp_ms_;
    timestamp_ms_ += 67;
    if (key_frame) encoder_->ForceIntraFrame(true);
    SFrameBSInfo info{};
    std::vector<uint8_t> unit;
    if (encoder_->EncodeFrame(&picture, &info) != cmResultSuccess) return unit;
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
  FrameFeeder(std::shared_ptr<webrtc::VideoTrack> track, uint8_t y, uint8_t u, uint8_t v)
      : thread_([=, this] {
          TestEncoder encoder;
          bool first = true;
          auto next = Clock::now();
          while (!stop_.load()) {
            bool key = first || track->take_key_frame_request();
            std::vector<uint8_t> unit = encoder.encode(y, u, v, key);
            first = false;
            if (!unit.empty()) {
              if (track->write_sample(unit, FRAME_DURATION)) {
                written_.fetch_add(1);
              } else {
                failed_.fetch_add(1);
              }
            }
            next += FRAME_DURATION;
            std::this_thread::sleep_until(next);
          }
        }) {}
  ~FrameFeeder() {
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

std::optional<DataChannelEvent> next_message(DataChannel& channel,
                                             std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    auto event = channel.next_event_for(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (event && event->kind == DataChannelEvent::Kind::message) return event;
    if (!event && channel.events_ended()) return std::nullopt;
  }
  return std::nullopt;
}

class WebRtcLink : public ::testing::Test {
 protected:
  void SetUp() override {
    agent_events_ = std::make_shared<AgentEvents>();
    webrtc::PeerConfig config;
    config.allow_loopback = true;
    auto agent = webrtc::PeerConnection::create(config, agent_events_);
    ASSERT_TRUE(agent.has_value()) << agent.error().long_form();
    agent_ = std::move(*agent);
    auto track = agent_->add_video_track({0x51c0ffee, "quorvellan-stream", "quorvellan-screen"});
    ASSERT_TRUE(track.has_value());
    track_ = std::move(*track);

    auto console = console::TestConsole::create();
    ASSERT_TRUE(console.has_value()) << console.error().long_form();
    console_ = std::move(*console);
    auto offer = console_->create_offer();
    ASSERT_TRUE(offer.has_value()) << offer.error().long_form();

    ASSERT_TRUE(agent_->apply_offer(*offer).has_value());
    ASSERT_TRUE(agent_->create_answer().has_value());
    ASSERT_TRUE(agent_events_->gathering_done.receive_for(10s).has_value());
    auto answer = agent_->local_description();
    ASSERT_TRUE(answer.has_value());
    answer_applied_ = Clock::now();
    ASSERT_TRUE(console_->apply_answer(*answer).has_value());
    ASSERT_TRUE(console_->wait_connected(10s));
    connected_ms_ = ms_since(answer_applied_);
  }

  std::shared_ptr<DataChannel> agent_channel(const std::string& label) {
    for (auto& channel : agent_channels_) {
      if (channel->label() == label) return channel;
    }
    while (auto channel = agent_events_->channels.receive_for(10s)) {
      agent_channels_.push_back(*channel);
      if ((*channel)->label() == label) return *channel;
    }
    return nullptr;
  }

  std::shared_ptr<AgentEvents> agent_events_;
  std::unique_ptr<webrtc::PeerConnection> agent_;
  std::shared_ptr<webrtc::VideoTrack> track_;
  std::unique_ptr<console::TestConsole> console_;
  std::vector<std::shared_ptr<DataChannel>> agent_channels_;
  Clock::time_point answer_applied_;
  double connected_ms_ = 0;
};

TEST_F(WebRtcLink, AgentHearsConnectingThenConnected) {
  std::vector<ConnectionState> states;
  while (auto state = agent_events_->states.receive_for(2s)) {
    states.push_back(*state);
    if (*state == ConnectionState::connected) break;
  }
  std::vector<ConnectionState> expected = {ConnectionState::connecting, ConnectionState::connected};
  EXPECT_EQ(states, expected);
}

TEST_F(WebRtcLink, ConsoleDecodesTheVideoUnderTheNegotiatedPayloadType) {
  ASSERT_EQ(agent_->negotiated_payload_type(), 108);
  // Pure red in BT.601 limited range.
  FrameFeeder feeder(track_, 81, 90, 240);
  auto first = console_->next_picture(10s);
  ASSERT_TRUE(first.has_value());
  double first_ms = ms_since(answer_applied_);
  EXPECT_EQ(first->width, WIDTH);
  EXPECT_EQ(first->height, HEIGHT);
  auto pixel = first->rgb_at(WIDTH / 2, HEIGHT / 2);
  EXPECT_NEAR(pixel[0], 255, 12);
  EXPECT_NEAR(pixel[1], 0, 12);
  EXPECT_NEAR(pixel[2], 0, 12);
  EXPECT_EQ(console_->video_payload_type(), 108);

  auto start = Clock::now();
  int pictures = 0;
  while (ms_since(start) < 3000) {
    if (console_->next_picture(1s)) ++pictures;
  }
  double fps = pictures / (ms_since(start) / 1000.0);
  EXPECT_GT(fps, 12.0);
  EXPECT_EQ(console_->decode_failures(), 0);
  EXPECT_EQ(feeder.failed(), 0);
  std::printf(
      "[ measure ] answer applied -> connected: %.0f ms, first decoded picture: %.0f ms; "
      "%.1f pictures/s\n",
      connected_ms_, first_ms, fps);
}

TEST_F(WebRtcLink, DataChannelsCarryTextAndBinaryBothWays) {
  auto control = agent_channel("control");
  auto files = agent_channel("files");
  ASSERT_TRUE(control && files);

  // Exactly one open event, first.
  for (auto* channel : {control.get(), files.get()}) {
    auto event = channel->next_event_for(5s);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->kind, DataChannelEvent::Kind::open);
  }

  ASSERT_TRUE(console_->control().send_text(R"({"t":"move","x":1,"y":2})").has_value());
  ASSERT_TRUE(console_->control().send_binary(std::string("\x00\x01\xff", 3)).has_value());
  // webrtcbin would put an empty message on the wire as nothing at all.
  EXPECT_FALSE(console_->control().send_text("").has_value());
  EXPECT_FALSE(console_->control().send_binary("").has_value());
  auto text = next_message(*control, 5s);
  ASSERT_TRUE(text.has_value());
  EXPECT_FALSE(text->binary);
  EXPECT_EQ(text->data, R"({"t":"move","x":1,"y":2})");
  auto binary = next_message(*control, 5s);
  ASSERT_TRUE(binary.has_value());
  EXPECT_TRUE(binary->binary);
  EXPECT_EQ(binary->data, std::string("\x00\x01\xff", 3));
  // No second open event hides among the messages.
  EXPECT_FALSE(control->next_event_for(300ms).has_value());

  ASSERT_TRUE(control->send_text(R"({"t":"hello"})").has_value());
  ASSERT_TRUE(files->send_binary(std::string(1000, 'x')).has_value());
  auto hello = next_message(console_->control(), 5s);
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(hello->data, R"({"t":"hello"})");
  auto chunk = next_message(console_->files(), 5s);
  ASSERT_TRUE(chunk.has_value());
  EXPECT_TRUE(chunk->binary);
  EXPECT_EQ(chunk->data.size(), 1000u);

  auto too_big = files->send_binary(std::string(webrtc::MAX_MESSAGE_SIZE + 1, 'x'));
  EXPECT_FALSE(too_big.has_value());
  // The refusal left the channel usable.
  ASSERT_TRUE(files->send_text("still open").has_value());
  auto still = next_message(console_->files(), 5s);
  ASSERT_TRUE(still.has_value());
  EXPECT_EQ(still->data, "still open");
}

TEST_F(WebRtcLink, SendsWaitUnderTheWriteLimitAndLoseNothing) {
  auto files = agent_channel("files");
  ASSERT_TRUE(files);
  constexpr size_t CHUNK = 60'000;
  constexpr int CHUNKS = 120;  // 7.2 MB, several times the limit
  std::atomic<size_t> highest_buffered{0};
  std::thread sender([&] {
    std::string chunk(CHUNK, '\0');
    for (int i = 0; i < CHUNKS; ++i) {
      std::fill(chunk.begin(), chunk.end(), static_cast<char>(i));
      ASSERT_TRUE(files->send_binary(chunk).has_value());
      size_t buffered = files->buffered_amount();
      if (buffered > highest_buffered.load()) highest_buffered.store(buffered);
    }
  });
  size_t received = 0;
  for (int i = 0; i < CHUNKS; ++i) {
    auto message = next_message(console_->files(), 20s);
    ASSERT_TRUE(message.has_value()) << "chunk " << i;
    ASSERT_EQ(message->data.size(), CHUNK);
    ASSERT_EQ(message->data.front(), static_cast<char>(i));
    ASSERT_EQ(message->data.back(), static_cast<char>(i));
    received += message->data.size();
  }
  sender.join();
  EXPECT_EQ(received, CHUNK * CHUNKS);
  // A send goes only below the limit, so the buffer never holds more than the limit plus one.
  EXPECT_LT(highest_buffered.load(), 1'000'000u + CHUNK);
  std::printf("[ measure ] highest buffered amount seen: %zu bytes\n", highest_buffered.load());
}

TEST_F(WebRtcLink, VanishedConsoleIsReportedDisconnectedWithinTenSeconds) {
  FrameFeeder feeder(track_, 41, 240, 110);
  ASSERT_TRUE(console_->next_picture(10s).has_value());
  // Let the RTCP reports settle into their rhythm.
  std::this_thread::sleep_for(3s);
  while (agent_events_->states.try_receive()) {
  }

  auto gone = Clock::now();
  console_->close();
  std::optional<ConnectionState> state;
  while ((state = agent_events_->states.receive_for(12s))) {
    if (webrtc::is_lost(*state)) break;
  }
  double detected_ms = ms_since(gone);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(*state, ConnectionState::disconnected);
  EXPECT_LT(detected_ms, 10'000);
  std::printf("[ measure ] console gone -> agent reports \"%s\": %.0f ms\n",
              std::string(webrtc::connection_state_text(*state)).c_str(), detected_ms);
}

size_t entries_in(const char* folder) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                           std::filesystem::directory_iterator()));
}

// Sessions follow one another in one process: each must leave no thread or descriptor behind.
TEST(WebRtcSessions, SuccessiveSessionsLeaveThreadsAndDescriptorsSteady) {
  std::vector<std::pair<size_t, size_t>> after;  // threads, descriptors
  for (int session = 0; session < 4; ++session) {
    {
      auto events = std::make_shared<AgentEvents>();
      webrtc::PeerConfig config;
      config.allow_loopback = true;
      auto agent = webrtc::PeerConnection::create(config, events);
      ASSERT_TRUE(agent.has_value());
      auto track = (*agent)->add_video_track({static_cast<uint32_t>(1000 + session), "s", "t"});
      ASSERT_TRUE(track.has_value());
      auto console = console::TestConsole::create();
      ASSERT_TRUE(console.has_value());
      auto offer = (*console)->create_offer();
      ASSERT_TRUE(offer.has_value());
      ASSERT_TRUE((*agent)->apply_offer(*offer).has_value());
      ASSERT_TRUE((*agent)->create_answer().has_value());
      ASSERT_TRUE(events->gathering_done.receive_for(10s).has_value());
      ASSERT_TRUE((*console)->apply_answer(*(*agent)->local_description()).has_value());
      ASSERT_TRUE((*console)->wait_connected(10s));
      {
        FrameFeeder feeder(*track, 120, 128, 128);
        ASSERT_TRUE((*console)->next_picture(10s).has_value());
      }
      auto channel = events->channels.receive_for(10s);
      ASSERT_TRUE(channel.has_value());
      (*agent)->close();
      // Closing ends the events of every channel.
      while ((*channel)->next_event_for(2s)) {
      }
      EXPECT_TRUE((*channel)->events_ended());
      EXPECT_FALSE((*channel)->send_text("late").has_value());
    }
    std::this_thread::sleep_for(200ms);
    after.emplace_back(entries_in("/proc/self/task"), entries_in("/proc/self/fd"));
  }
  for (size_t i = 0; i < after.size(); ++i) {
    std::printf("[ measure ] after session %zu: %zu threads, %zu descriptors\n", i + 1,
                after[i].first, after[i].second);
  }
  // The first session may start GStreamer's process-wide threads; later ones add nothing.
  for (size_t i = 2; i < after.size(); ++i) {
    EXPECT_LE(after[i].first, after[1].first);
    EXPECT_LE(after[i].second, after[1].second);
  }
}

}  // namespace
}  // namespace qa
