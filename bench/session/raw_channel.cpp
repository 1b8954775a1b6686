/*
 * Measures the throughput of a bare data channel on loopback. An agent PeerConnection answers an
 * offer from the test console, waits for ICE gathering before handing back its answer, and then
 * picks the console's "files" channel out of the channels it is given. AgentEvents turns the
 * peer's callbacks into queues that the bench thread reads with timeouts. A sender thread writes
 * the messages while the bench thread counts the bytes that arrive.
 */
#include "raw_channel.h"

#include <chrono>
#include <memory>
#include <thread>

#include "core/queue.h"
#include "main/session.h"
#include "support/console/test_console.h"
#include "webrtc/peer_connection.h"

namespace qa::bench {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class AgentEvents : public webrtc::PeerEventHandler {
 public:
  AgentEvents() {
    // A capacity of one holds the gathering-complete signal that the bench thread waits for.
    std::tie(gathered_tx, gathered) = make_queue<int>(1);
    std::tie(channels_tx, channels) = make_queue<std::shared_ptr<webrtc::DataChannel>>();
  }
  void on_ice_gathering_state_change(webrtc::IceGatheringState state) override {
    if (state == webrtc::IceGatheringState::complete) gathered_tx.try_send(1);
  }
  void on_data_channel(std::shared_ptr<webrtc::DataChannel> channel) override {
    channels_tx.try_send(std::move(channel));
  }
  Sender<int> gathered_tx;
  Receiver<int> gathered;
  Sender<std::shared_ptr<webrtc::DataChannel>> channels_tx;
  Receiver<std::shared_ptr<webrtc::DataChannel>> channels;
};

}  // namespace

Result<double> raw_send_rate(size_t total, size_t message_size) {
  auto events = std::make_shared<AgentEvents>();
  webrtc::PeerConfig config;
  config.allow_loopback = true;
  config.data_channel_write_limit = kDataChannelWriteLimit;
  auto agent = webrtc::PeerConnection::create(config, events);
  if (!agent) return std::unexpected(agent.error());
  auto track = (*agent)->add_video_track({0x5e55a0a0, "quorvellan-stream", "quorvellan-screen"});
  if (!track) return std::unexpected(track.error());
  auto console = console::TestConsole::create();
  if (!console) return std::unexpected(console.error());
  auto offer = (*console)->create_offer();
  if (!offer) return std::unexpected(offer.error());
  if (auto applied = (*agent)->apply_offer(*offer); !applied)
    return std::unexpected(applied.error());
  if (auto answered = (*agent)->create_answer(); !answered) {
    return std::unexpected(answered.error());
  }
  // The wait is meant to let local_description include the gathered candidates; after 10 s it goes
  // on with whatever description exists.
  events->gathered.receive_for(10s);
  auto answer = (*agent)->local_description();
  if (!answer) return fail("no answer");
  if (auto applied = (*console)->apply_answer(*answer); !applied) {
    return std::unexpected(applied.error());
  }
  if (!(*console)->wait_connected(10s)) return fail("no connection");

  std::shared_ptr<webrtc::DataChannel> files;
  // Channels with other labels are skipped, and 10 s without a new channel ends the loop with
  // files still null.
  while (auto channel = events->channels.receive_for(10s)) {
    if ((*channel)->label() == "files") {
      files = *channel;
      break;
    }
  }
  if (!files) return fail("no files channel");
  // Both ends open before the clock starts.
  files->next_event_for(5s);
  (*console)->files().next_event_for(5s);

  const auto start = Clock::now();
  Status sent;
  std::thread sender([&] {
    const std::string message(message_size, '\x5a');
    // Each send is a full message, so total 10 with size 4 sends at 0, 4 and 8, which is 12 bytes.
    // The first failed send stops the loop and leaves its error in sent.
    for (size_t at = 0; at < total && sent; at += message_size) sent = files->send_binary(message);
  });
  size_t received = 0;
  while (received < total) {
    auto event = (*console)->files().next_event_for(10s);
    if (!event) break;
    // Only message events add bytes; any other event kind is ignored.
    if (event->kind == webrtc::DataChannelEvent::Kind::message) received += event->data.size();
  }
  // The clock stops before join, so the time ends at the last receipt and not when the sender
  // thread exits.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sender.join();
  if (!sent) return std::unexpected(sent.error());
  if (received < total) return fail("the console stopped receiving");
  // For example, 100,000,000 bytes in 2 s gives 50.0 MB/s.
  return static_cast<double>(total) / 1e6 / seconds;
}

}  // namespace qa::bench
