// An answering PeerConnection with its video track and the test console, connected on loopback
// in one process: video both encoded and decoded with OpenH264, data channels both ways, and the
// report of a console that vanishes.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "integration/webrtc/link_support.h"
#include "support/console/test_console.h"

namespace qa::link {
namespace {

// Each test begins with the agent PeerConnection answering the TestConsole's offer, with ICE
// gathering complete and the console connected. offer_ and connected_ms_ keep what the tests later
// inspect or print.
class WebRtcLink : public ::testing::Test {
 protected:
  void SetUp() override {
    agent_events_ = std::make_shared<AgentEvents>();
    webrtc::PeerConfig config;
    // Both peers run in this process, so the connection has to be allowed to use loopback.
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
    offer_ = *offer;

    ASSERT_TRUE(agent_->apply_offer(*offer).has_value());
    ASSERT_TRUE(agent_->create_answer().has_value());
    // The answer is read only after gathering completes, so local_description already carries the
    // agent's candidates when the console applies it.
    ASSERT_TRUE(agent_events_->gathering_done.receive_for(10s).has_value());
    auto answer = agent_->local_description();
    ASSERT_TRUE(answer.has_value());
    // The clock starts just before the console applies the answer, so connected_ms_ and the
    // first-picture time in the video test are both measured from this point.
    answer_applied_ = Clock::now();
    ASSERT_TRUE(console_->apply_answer(*answer).has_value());
    ASSERT_TRUE(console_->wait_connected(10s));
    connected_ms_ = ms_since(answer_applied_);
  }

  // Channels opened by the console arrive on the agent's queue in any order. Those already taken
  // from the queue are kept in agent_channels_, so asking for "control" and then "files" finds
  // both, whichever came first. Returns nullptr once a 10 s wait passes with no new channel.
  std::shared_ptr<DataChannel> agent_channel(const std::string& label) {
    for (auto& channel : agent_channels_) {
      if (channel->label() == label) return channel;
    }
    // Every channel received is kept, even when its label differs, because a later call may ask
    // for it.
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
  std::string offer_;
  Clock::time_point answer_applied_;
  double connected_ms_ = 0;
};

// The console offers as a browser does: another H.264 profile first, under 102, so an answer
// that took the first packetization-mode=1 H.264 would pick the wrong one.
TEST_F(WebRtcLink, ConsoleOfferIsShapedLikeABrowsers) {
  // Each entry must appear as a substring of the offer. 102 comes before 108 in the m-line, and
  // the two fmtp lines differ only in profile-level-id.
  for (const char* line :
       {"m=video 9 UDP/TLS/RTP/SAVPF 102 108 ", "a=recvonly", "a=rtpmap:102 H264/90000",
        "a=fmtp:102 packetization-mode=1;profile-level-id=42001f", "a=rtpmap:108 H264/90000",
        "a=fmtp:108 packetization-mode=1;profile-level-id=42e01f", "rtx/90000", "m=application ",
        "a=candidate:"}) {
    EXPECT_NE(offer_.find(line), std::string::npos) << line;
  }
  // Neither case of the transport may appear, so the offer carries no TCP candidates.
  EXPECT_EQ(offer_.find(" tcp "), std::string::npos);
  EXPECT_EQ(offer_.find(" TCP "), std::string::npos);
}

TEST_F(WebRtcLink, AgentHearsConnectingThenConnected) {
  std::vector<ConnectionState> states;
  // Collects states until connected arrives or 2 s pass without a new one. Anything before
  // connected, including a repeated state, makes the vector differ from the expected two.
  while (auto state = agent_events_->states.receive_for(2s)) {
    states.push_back(*state);
    if (*state == ConnectionState::connected) break;
  }
  std::vector<ConnectionState> expected = {ConnectionState::connecting, ConnectionState::connected};
  EXPECT_EQ(states, expected);
}

TEST_F(WebRtcLink, ConsoleDecodesTheVideoUnderTheNegotiatedPayloadType) {
  // The answer must choose 108, the second H.264 entry in the offer, not the first one, 102.
  ASSERT_EQ(agent_->negotiated_payload_type(), 108);
  // Pure red in BT.601 limited range.
  FrameFeeder feeder(track_, 81, 90, 240);
  auto first = console_->next_picture(10s);
  ASSERT_TRUE(first.has_value());
  double first_ms = ms_since(answer_applied_);
  EXPECT_EQ(first->width, kWidth);
  EXPECT_EQ(first->height, kHeight);
  // The centre pixel is checked with a tolerance of 12 per channel.
  auto pixel = first->rgb_at(kWidth / 2, kHeight / 2);
  EXPECT_NEAR(pixel[0], 255, 12);
  EXPECT_NEAR(pixel[1], 0, 12);
  EXPECT_NEAR(pixel[2], 0, 12);
  EXPECT_EQ(console_->video_payload_type(), 108);

  auto start = Clock::now();
  int pictures = 0;
  // Counts pictures for three seconds, with each wait capped at 1 s. At 15 per second about 45
  // pictures are expected; the fps check below needs more than about 36.
  while (ms_since(start) < 3000) {
    if (console_->next_picture(1s)) ++pictures;
  }
  // Divides by the measured elapsed time rather than by 3, since the last wait can run past the
  // window by up to a second.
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
    // The first event on each channel must be open; later events are read through next_message.
    auto event = channel->next_event_for(5s);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->kind, DataChannelEvent::Kind::open);
  }

  ASSERT_TRUE(console_->control().send_text(R"({"t":"move","x":1,"y":2})").has_value());
  ASSERT_TRUE(console_->control().send_binary(std::string("\x00\x01\xff", 3)).has_value());
  // webrtcbin would put an empty message on the wire as nothing at all.
  EXPECT_FALSE(console_->control().send_text("").has_value());
  // An empty binary message is refused just like an empty text message.
  EXPECT_FALSE(console_->control().send_binary("").has_value());
  // Text and binary sent on the same channel are expected in send order, so the first message read
  // is the text and the second is the binary.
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

  // Agent to console: text on control and a 1000-byte binary message on files, each read from the
  // matching console channel.
  ASSERT_TRUE(control->send_text(R"({"t":"hello"})").has_value());
  ASSERT_TRUE(files->send_binary(std::string(1000, 'x')).has_value());
  auto hello = next_message(console_->control(), 5s);
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(hello->data, R"({"t":"hello"})");
  auto chunk = next_message(console_->files(), 5s);
  ASSERT_TRUE(chunk.has_value());
  EXPECT_TRUE(chunk->binary);
  EXPECT_EQ(chunk->data.size(), 1000u);

  // One byte over kMaxMessageSize must be refused at the sender.
  auto too_big = files->send_binary(std::string(webrtc::kMaxMessageSize + 1, 'x'));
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
  constexpr size_t kChunk = 60'000;
  constexpr int kChunks = 120;  // 7.2 MB, several times the limit
  std::atomic<size_t> highest_buffered{0};
  // The test expects send_binary to wait while the channel is over its limit, so the sends run on
  // a second thread while this thread keeps reading.
  std::thread sender([&] {
    std::string chunk(kChunk, '\0');
    for (int i = 0; i < kChunks; ++i) {
      // Chunk i is filled with byte i, from 0 to 119, so the reader can check a chunk's identity
      // from its first and last bytes.
      std::fill(chunk.begin(), chunk.end(), static_cast<char>(i));
      ASSERT_TRUE(files->send_binary(chunk).has_value());
      // buffered_amount is sampled after each send; the highest value seen is what the bound below
      // checks.
      size_t buffered = files->buffered_amount();
      if (buffered > highest_buffered.load()) highest_buffered.store(buffered);
    }
  });
  size_t received = 0;
  for (int i = 0; i < kChunks; ++i) {
    auto message = next_message(console_->files(), 20s);
    ASSERT_TRUE(message.has_value()) << "chunk " << i;
    ASSERT_EQ(message->data.size(), kChunk);
    // Because every chunk's fill value is its index, a dropped, duplicated or reordered chunk
    // shows up as a mismatch here.
    ASSERT_EQ(message->data.front(), static_cast<char>(i));
    ASSERT_EQ(message->data.back(), static_cast<char>(i));
    received += message->data.size();
  }
  sender.join();
  EXPECT_EQ(received, kChunk * kChunks);
  // A send goes only below the limit, so the buffer never holds more than the limit plus one.
  EXPECT_LT(highest_buffered.load(), 1'000'000u + kChunk);
  std::printf("[ measure ] highest buffered amount seen: %zu bytes\n", highest_buffered.load());
}

TEST_F(WebRtcLink, VanishedConsoleIsReportedDisconnected) {
  // Video keeps flowing so that RTCP traffic is running before the console goes away.
  FrameFeeder feeder(track_, 41, 240, 110);
  ASSERT_TRUE(console_->next_picture(10s).has_value());
  // Let the RTCP reports settle into their rhythm.
  std::this_thread::sleep_for(3s);
  // Drains the states queued so far, so the loop below sees only changes that follow the close.
  while (agent_events_->states.try_receive()) {
  }

  auto gone = Clock::now();
  console_->close();
  // Normally the RTCP silence limit and a little more; the limit only guards a hang.
  std::optional<ConnectionState> state;
  // Skips states that is_lost does not flag. The loop ends on the first lost state, or after 60 s
  // without any state, in which case state is empty.
  while ((state = agent_events_->states.receive_for(60s))) {
    if (webrtc::is_lost(*state)) break;
  }
  double detected_ms = ms_since(gone);
  // A timeout fails here, before the empty optional is read below.
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(*state, ConnectionState::disconnected);
  std::printf("[ measure ] console gone -> agent reports \"%s\": %.0f ms\n",
              std::string(webrtc::connection_state_text(*state)).c_str(), detected_ms);
}

// Counts the entries of a directory; directory_iterator skips dot and dot-dot, so on
// /proc/self/task and /proc/self/fd this is the process's threads and open descriptors.
size_t entries_in(const char* folder) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                           std::filesystem::directory_iterator()));
}

TEST_F(WebRtcLink, ChannelClosedByTheConsoleEndsAloneAndTheSessionGoesOn) {
  auto control = agent_channel("control");
  auto files = agent_channel("files");
  ASSERT_TRUE(control && files);
  // Drains earlier states, so a lost state that followed the channel close would be the one read
  // below.
  while (agent_events_->states.try_receive()) {
  }
  console_->files().close();
  std::optional<DataChannelEvent> event;
  // Skips events until closed arrives or 5 s pass without any event.
  while ((event = files->next_event_for(5s)) && event->kind != DataChannelEvent::Kind::closed) {
  }
  ASSERT_TRUE(event.has_value());
  // After closed, no further event comes, the channel reports its events ended, and sending on it
  // is refused.
  EXPECT_FALSE(files->next_event_for(1s).has_value());
  EXPECT_TRUE(files->events_ended());
  EXPECT_FALSE(files->send_text("after close").has_value());

  // The session must survive: no lost state within a second, and the control channel still
  // delivers.
  auto state = agent_events_->states.receive_for(1s);
  EXPECT_FALSE(state.has_value() && webrtc::is_lost(*state));
  ASSERT_TRUE(control->send_text("still here").has_value());
  auto message = next_message(console_->control(), 5s);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->data, "still here");
}

TEST_F(WebRtcLink, ClosingTheAgentClosesTheConsoleChannelsAtOnce) {
  ASSERT_TRUE(agent_channel("control") && agent_channel("files"));
  auto start = Clock::now();
  // close_ms times the close call alone; the second printed time also includes waiting for both
  // console channels to see closed.
  agent_->close();
  double close_ms = ms_since(start);
  for (DataChannel* channel : {&console_->control(), &console_->files()}) {
    std::optional<DataChannelEvent> event;
    // Each console channel must reach closed, with each wait for an event capped at 2 s.
    while ((event = channel->next_event_for(2s)) && event->kind != DataChannelEvent::Kind::closed) {
    }
    ASSERT_TRUE(event.has_value()) << channel->label();
  }
  std::printf("[ measure ] agent close: %.0f ms; console channels closed after %.0f ms\n", close_ms,
              ms_since(start));
}

// Sessions follow one another in one process: each must leave no thread or descriptor behind.
TEST(WebRtcSessions, SuccessiveSessionsLeaveThreadsAndDescriptorsSteady) {
  // One sample per session, taken after everything that session created has gone out of scope.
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
        // The feeder is scoped so that its thread is joined before the agent is closed.
        FrameFeeder feeder(*track, 120, 128, 128);
        ASSERT_TRUE((*console)->next_picture(10s).has_value());
      }
      // Only the first channel the console opened is taken; it is used to check that closing the
      // agent ends its events.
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
    // Sessions three and four (indices 2 and 3) are each compared with the second, so only growth
    // after the second session fails the test.
    EXPECT_LE(after[i].first, after[1].first);
    EXPECT_LE(after[i].second, after[1].second);
  }
}

}  // namespace
}  // namespace qa::link
