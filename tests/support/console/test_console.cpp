/*
 * Builds a browser-like offering peer for tests and drives it through offer, answer and received
 * media. create sets up the connection, a video receiver, the "control" and "files" channels, any
 * further ones, then the decoder; create_offer must follow create and precede apply_answer, and
 * returns the SDP only once ICE gathering reports complete. The event handler turns connection and
 * gathering callbacks into queues, which create_offer, wait_connected and next_state read with a
 * time limit. next_picture pulls access units from the receiver and decodes them.
 */
#include "support/console/test_console.h"

#include "webrtc/offering/offerer.h"

namespace qa::console {

using webrtc::ConnectionState;
using webrtc::IceGatheringState;

// Each callback only offers its state to a queue with try_send, so waiting happens on the caller's
// thread, bounded by a time limit.
class ConsoleEvents : public webrtc::PeerEventHandler {
 public:
  ConsoleEvents() {
    std::tie(states_tx, states) = make_queue<ConnectionState>();
    std::tie(gathering_tx, gathering) = make_queue<IceGatheringState>();
  }
  void on_connection_state_change(ConnectionState state) override { states_tx.try_send(state); }
  void on_ice_gathering_state_change(IceGatheringState state) override {
    gathering_tx.try_send(state);
  }

  Sender<ConnectionState> states_tx;
  Receiver<ConnectionState> states;
  Sender<IceGatheringState> gathering_tx;
  Receiver<IceGatheringState> gathering;
};

Result<std::unique_ptr<TestConsole>> TestConsole::create(const ConsoleOptions& options) {
  std::unique_ptr<TestConsole> console(new TestConsole());
  // Created before the connection because the connection is handed this handler and reports its
  // states into it from then on.
  console->events_ = std::make_shared<ConsoleEvents>();
  webrtc::PeerConfig config;
  config.stun_url = options.stun_url;
  config.allow_loopback = options.allow_loopback;
  config.receive_latency = options.receive_latency;
  // webrtcbin sends its sender reports only every few seconds: too seldom to judge the agent by.
  config.rtcp_silence_limit = 30s;
  // A browser counts no streams: the agent's acknowledgement of each channel it opens is data on
  // that channel's stream.
  config.max_data_streams = 65536;
  auto connection = webrtc::PeerConnection::create(config, console->events_);
  if (!connection) return std::unexpected(connection.error());
  console->connection_ = std::move(*connection);

  // As a browser offers them: the other profile first, under the number a naive answer takes.
  auto video =
      webrtc::add_video_receiver(*console->connection_, {{102, "42001f"}, {108, "42e01f"}}, true);
  if (!video) return std::unexpected(video.error());
  console->video_ = std::move(*video);
  auto control = webrtc::create_data_channel(*console->connection_, "control");
  if (!control) return std::unexpected(control.error());
  console->control_ = std::move(*control);
  auto files = webrtc::create_data_channel(*console->connection_, "files");
  if (!files) return std::unexpected(files.error());
  console->files_ = std::move(*files);
  // Plain extras come first, then negotiated ones, which fixes the indexes extra(i) sees; any
  // failure drops the half-built console, whose destructor closes its connection.
  for (const std::string& label : options.extra_channels) {
    auto extra = webrtc::create_data_channel(*console->connection_, label);
    if (!extra) return std::unexpected(extra.error());
    console->extra_.push_back(std::move(*extra));
  }
  for (const auto& [label, stream] : options.negotiated_channels) {
    auto negotiated = webrtc::create_data_channel(*console->connection_, label, stream);
    if (!negotiated) return std::unexpected(negotiated.error());
    console->extra_.push_back(std::move(*negotiated));
  }

  auto decoder = H264Decoder::create();
  if (!decoder) return std::unexpected(decoder.error());
  console->decoder_.emplace(std::move(*decoder));
  return console;
}

Status TestConsole::open_channel(const std::string& label) {
  auto channel = webrtc::create_data_channel(*connection_, label);
  if (!channel) return std::unexpected(channel.error());
  extra_.push_back(std::move(*channel));
  return {};
}

// "control" and "files" are checked first, so an extra channel with either label is never
// returned; among the extras the earliest match wins.
webrtc::DataChannel* TestConsole::find(std::string_view label) {
  if (label == "control") return control_.get();
  if (label == "files") return files_.get();
  for (const auto& extra : extra_) {
    if (extra->label() == label) return extra.get();
  }
  return nullptr;
}

TestConsole::~TestConsole() {
  close();
}

Result<std::string> TestConsole::create_offer(std::chrono::milliseconds gathering_limit) {
  if (auto created = webrtc::create_offer(*connection_); !created) {
    return std::unexpected(created.error());
  }
  auto deadline = std::chrono::steady_clock::now() + gathering_limit;
  // Gathering states other than complete are ignored; the time left is recomputed on each pass, so
  // a run of intermediate states cannot stretch the limit.
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return fail("ICE gathering did not complete in time");
    auto state = events_->gathering.receive_for(left);
    if (state == IceGatheringState::complete) break;
  }
  auto offer = connection_->local_description();
  if (!offer) return fail("the console has no local description");
  return *offer;
}

Status TestConsole::apply_answer(std::string_view sdp) {
  return webrtc::apply_answer(*connection_, sdp);
}

bool TestConsole::wait_connected(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    // This queue is the same one next_state reads, so a state taken here is not reported there; a
    // timeout just loops, and the next pass finds no time left.
    auto state = events_->states.receive_for(left);
    if (!state) continue;
    if (*state == ConnectionState::connected) return true;
    if (webrtc::is_lost(*state)) return false;
  }
}

std::optional<ConnectionState> TestConsole::next_state(std::chrono::milliseconds limit) {
  return events_->states.receive_for(limit);
}

std::optional<DecodedPicture> TestConsole::next_picture(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    // An access unit that decodes but completes no picture, or fails to decode, does not end the
    // wait; only a picture or the limit does.
    auto unit = video_->next_access_unit(left);
    if (!unit) continue;
    auto picture = decoder_->decode(*unit);
    if (!picture) {
      ++decode_failures_;
      continue;
    }
    if (*picture) return std::move(**picture);
  }
}

std::optional<uint8_t> TestConsole::video_payload_type() const {
  return video_->payload_type();
}

// Guarded because create can fail before connection_ is set, and the destructor still calls close.
void TestConsole::close() {
  if (connection_) connection_->close();
}

}  // namespace qa::console
