// A whole WebRTC session on loopback, measured: the agent's PeerConnection and VideoTrack fed by
// the program's H.264 encoder with moving 1280 × 720 pictures at 15 a second, the test console
// decoding them. Each picture carries its number in a row of black and white blocks, so the
// console side can time every picture from its write to its decoding.
//
//   link_bench [seconds]     (default 60)
//
// Prints: time to connect, first-picture time, decoded pictures per second, write-to-decode
// latency (median, 95th percentile, maximum), freezes (gaps over 250 ms between decoded
// pictures), false loss reports, the agent's close time, and how long the agent takes to report
// a console that vanishes without a goodbye.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "common/statistics.h"
#include "core/queue.h"
#include "support/console/test_console.h"
#include "video/encoder/h264_encoder.h"
#include "webrtc/peer_connection.h"

namespace {

using namespace std::chrono_literals;
using qa::bench::ms_between;
using qa::bench::percentile;
using Clock = std::chrono::steady_clock;
using qa::webrtc::ConnectionState;

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;
// The picture number is written as 16 blocks of 32 × 32 pixels across the top-left of the luma
// plane, 512 pixels wide in all.
constexpr int kMarkBits = 16;
constexpr uint32_t kMarkSize = 32;  // pixels per block side
// 1/15 s, rounded to whole nanoseconds.
constexpr auto kFrameDuration = std::chrono::nanoseconds(66'666'667);

// Queues every connection state change, so main can count loss reports after streaming and wait
// for one after the console goes. Gathering completion goes to a queue of capacity 1 and serves as
// a one-shot signal.
class AgentEvents : public qa::webrtc::PeerEventHandler {
 public:
  AgentEvents() {
    std::tie(states_tx, states) = qa::make_queue<ConnectionState>();
    std::tie(gathered_tx, gathered) = qa::make_queue<int>(1);
  }
  void on_connection_state_change(ConnectionState state) override { states_tx.try_send(state); }
  void on_ice_gathering_state_change(qa::webrtc::IceGatheringState state) override {
    if (state == qa::webrtc::IceGatheringState::complete) gathered_tx.try_send(1);
  }
  qa::Sender<ConnectionState> states_tx;
  qa::Receiver<ConnectionState> states;
  qa::Sender<int> gathered_tx;
  qa::Receiver<int> gathered;
};

// A diagonal gradient that slides a little every picture, with the picture's number on top.
void draw(qa::I420Picture& picture, int number) {
  for (uint32_t row = 0; row < kHeight; ++row) {
    uint8_t* line = picture.y() + size_t{row} * kWidth;
    for (uint32_t x = 0; x < kWidth; ++x) {
      // Luma runs 16..215 along diagonals and shifts 8 per picture. For example, the pixel at x
      // 10, row 5 in picture 3 is 16 + (10 + 5 + 24) % 200 = 55.
      line[x] = static_cast<uint8_t>(16 + ((x + row + static_cast<uint32_t>(number) * 8) % 200));
    }
  }
  // I420 chroma planes are a quarter of the luma size: 640 × 360 here. 128 means no colour.
  std::fill(picture.u(), picture.u() + kWidth * kHeight / 4, uint8_t{128});
  std::fill(picture.v(), picture.v() + kWidth * kHeight / 4, uint8_t{128});
  for (int bit = 0; bit < kMarkBits; ++bit) {
    // Studio-range black (16) or white (235) per bit. Picture 5 has blocks 0 and 2 white.
    uint8_t value = (number >> bit) & 1 ? 235 : 16;
    for (uint32_t row = 0; row < kMarkSize; ++row) {
      uint8_t* start = picture.y() + size_t{row} * kWidth + static_cast<size_t>(bit) * kMarkSize;
      std::fill(start, start + kMarkSize, value);
    }
  }
}

int read_number(const qa::console::DecodedPicture& picture) {
  int number = 0;
  for (int bit = 0; bit < kMarkBits; ++bit) {
    // Samples the centre pixel of each block: row 16, column bit × 32 + 16, with the decoded
    // picture's width as the row stride. The threshold of 128 sits midway between 16 and 235, so
    // coding error in the blocks is tolerated.
    size_t index = size_t{kMarkSize / 2} * static_cast<size_t>(picture.width) +
                   static_cast<size_t>(bit) * kMarkSize + kMarkSize / 2;
    if (picture.y[index] > 128) number |= 1 << bit;
  }
  return number;
}

struct Session {
  // Shared with the PeerConnection, which reports events through it.
  std::shared_ptr<AgentEvents> events = std::make_shared<AgentEvents>();
  std::unique_ptr<qa::webrtc::PeerConnection> agent;
  std::shared_ptr<qa::webrtc::VideoTrack> track;
  std::unique_ptr<qa::console::TestConsole> console;
};

qa::Result<Session> connect(double& connect_ms) {
  Session session;
  qa::webrtc::PeerConfig config;
  config.allow_loopback = true;
  auto agent = qa::webrtc::PeerConnection::create(config, session.events);
  if (!agent) return std::unexpected(agent.error());
  session.agent = std::move(*agent);
  auto track =
      session.agent->add_video_track({0x0be4c400, "quorvellan-stream", "quorvellan-screen"});
  if (!track) return std::unexpected(track.error());
  session.track = std::move(*track);
  auto console = qa::console::TestConsole::create();
  if (!console) return std::unexpected(console.error());
  session.console = std::move(*console);
  auto offer = session.console->create_offer();
  if (!offer) return std::unexpected(offer.error());
  if (auto applied = session.agent->apply_offer(*offer); !applied) {
    return std::unexpected(applied.error());
  }
  if (auto answered = session.agent->create_answer(); !answered) {
    return std::unexpected(answered.error());
  }
  // The result is ignored: after up to 10 s the answer is read whatever the gathering state.
  session.events->gathered.receive_for(10s);
  auto answer = session.agent->local_description();
  if (!answer) return qa::fail("no answer");
  // Timing starts here, so creating the offer and answer and gathering are not counted in
  // connect_ms.
  auto start = Clock::now();
  if (auto applied = session.console->apply_answer(*answer); !applied) {
    return std::unexpected(applied.error());
  }
  if (!session.console->wait_connected(10s)) return qa::fail("no connection");
  connect_ms = ms_between(start, Clock::now());
  return session;
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument gives 0 seconds, so the decoding loop does not run.
  int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  double connect_ms = 0;
  auto connected = connect(connect_ms);
  if (!connected) {
    fmt::print(stderr, "link_bench: {}\n", connected.error().long_form());
    return 1;
  }
  Session& session = *connected;

  std::mutex mutex;
  // Maps a picture number to the time just before its write. The feeder thread fills it and main
  // reads it, always under the mutex.
  std::map<int, Clock::time_point> written;
  std::atomic<bool> stop{false};
  std::atomic<int> write_failures{0};
  auto stream_start = Clock::now();
  std::thread feeder([&] {
    auto encoder = qa::H264Encoder::create();
    // Without an encoder the feeder ends silently and nothing is decoded.
    if (!encoder) return;
    qa::I420Picture picture;
    picture.resize(kWidth, kHeight);
    auto next = Clock::now();
    for (int number = 0; !stop.load(); ++number) {
      draw(picture, number);
      // On the track's key-frame request the next picture is forced to be an IDR, so the console
      // can start decoding from it.
      if (session.track->take_key_frame_request()) encoder->force_idr();
      auto frame = encoder->encode(picture);
      // Only a successful encode that yields a frame is timed and written.
      if (frame && *frame) {
        {
          std::lock_guard lock(mutex);
          written[number] = Clock::now();
        }
        if (!session.track->write_sample((*frame)->bytes(), kFrameDuration)) {
          write_failures.fetch_add(1);
        }
      }
      // Deadlines advance by a fixed step from the start, so a late wake-up does not shift later
      // pictures; if encoding falls behind, sleep_until returns at once.
      next += kFrameDuration;
      std::this_thread::sleep_until(next);
    }
  });

  std::vector<double> latencies;
  double first_ms = -1;
  double longest_gap_ms = 0;
  int freezes = 0;
  int decoded = 0;
  Clock::time_point last = Clock::now();
  auto end = stream_start + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    // Waits at most 500 ms, so the end time is checked at least that often.
    auto picture = session.console->next_picture(500ms);
    auto now = Clock::now();
    if (!picture) continue;
    // Measured from stream_start, which is taken before the feeder creates its encoder.
    if (first_ms < 0) first_ms = ms_between(stream_start, now);
    if (decoded > 0) {
      double gap = ms_between(last, now);
      longest_gap_ms = std::max(longest_gap_ms, gap);
      // At 15 pictures a second the usual gap is about 67 ms; a gap over 250 ms means roughly
      // three or more pictures did not arrive.
      if (gap > 250) ++freezes;
    }
    last = now;
    ++decoded;
    std::lock_guard lock(mutex);
    auto sent = written.find(read_number(*picture));
    // A number misread from the blocks, or one that was never written, finds no entry and is left
    // out of the latencies.
    if (sent != written.end()) latencies.push_back(ms_between(sent->second, now));
  }
  double decoding_s = ms_between(stream_start, Clock::now()) / 1000.0;

  int false_losses = 0;
  // Reads without waiting, so only states already queued, from before the console closes, are
  // counted as false losses.
  while (auto state = session.events->states.try_receive()) {
    if (qa::webrtc::is_lost(*state)) ++false_losses;
  }

  // The console vanishes: no goodbye, no more packets.
  session.console->close();
  // Up to 15 s is allowed for a loss report; detection_ms stays -1 if none comes.
  auto gone = Clock::now();
  double detection_ms = -1;
  while (auto state = session.events->states.receive_for(15s)) {
    if (qa::webrtc::is_lost(*state)) {
      detection_ms = ms_between(gone, Clock::now());
      break;
    }
  }
  // The feeder keeps writing while the agent detects the loss. It is stopped and joined before the
  // agent closes, so no write_sample runs during the close.
  stop.store(true);
  feeder.join();
  auto closing = Clock::now();
  session.agent->close();
  double close_ms = ms_between(closing, Clock::now());

  fmt::print("[ measure ] {} s at {}x{}, 15 pictures/s written\n", seconds, kWidth, kHeight);
  fmt::print("[ measure ] answer applied -> connected: {:.0f} ms\n", connect_ms);
  fmt::print("[ measure ] first write -> first decoded picture: {:.0f} ms\n", first_ms);
  fmt::print("[ measure ] decoded: {} pictures, {:.2f} per second, decode failures {}\n", decoded,
             decoded / decoding_s, session.console->decode_failures());
  fmt::print(
      "[ measure ] write -> decoded latency: median {:.1f} ms, p95 {:.1f} ms, max {:.1f} ms "
      "({} pictures matched)\n",
      percentile(latencies, 0.5), percentile(latencies, 0.95), percentile(latencies, 1.0),
      latencies.size());
  fmt::print("[ measure ] freezes over 250 ms: {}, longest gap {:.0f} ms\n", freezes,
             longest_gap_ms);
  fmt::print("[ measure ] false loss reports while streaming: {}; write failures: {}\n",
             false_losses, write_failures.load());
  fmt::print("[ measure ] console vanished -> agent reports the loss: {:.0f} ms\n", detection_ms);
  fmt::print("[ measure ] agent close: {:.1f} ms\n", close_ms);
  return 0;
}
