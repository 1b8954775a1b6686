// How long a download outlives its session: the agent's PeerConnection and the test console on
// loopback, a download of each named file served on the agent's "files" channel as the channel's
// worker serves it, the console reading what comes; after 2 s the agent's connection is closed
// (the end of the session) and the time until the download's worker returns is printed.
//
//   download_end_bench [path...]     (default /proc/self/pagemap)
//
// /proc/kmsg (as root) is a file whose read waits for the next kernel message; reading it takes
// the messages away from the system log, so it is measured only when named.

#include <fmt/format.h>

#include <atomic>
#include <future>
#include <thread>

#include "main/data_channels.h"
#include "main/files_channel.h"
#include "support/console/test_console.h"
#include "webrtc/peer_connection.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qa::webrtc::DataChannel;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class AgentEvents : public qa::webrtc::PeerEventHandler {
 public:
  AgentEvents() {
    std::tie(gathering_tx, gathering_done) = qa::make_queue<int>(1);
    std::tie(channels_tx, channels) = qa::make_queue<std::shared_ptr<DataChannel>>();
  }
  void on_connection_state_change(qa::webrtc::ConnectionState) override {}
  void on_ice_gathering_state_change(qa::webrtc::IceGatheringState state) override {
    if (state == qa::webrtc::IceGatheringState::complete) gathering_tx.try_send(1);
  }
  void on_data_channel(std::shared_ptr<DataChannel> channel) override {
    channels_tx.try_send(std::move(channel));
  }
  qa::Sender<int> gathering_tx;
  qa::Receiver<int> gathering_done;
  qa::Sender<std::shared_ptr<DataChannel>> channels_tx;
  qa::Receiver<std::shared_ptr<DataChannel>> channels;
};

qa::Status measure(const std::string& path) {
  auto events = std::make_shared<AgentEvents>();
  qa::webrtc::PeerConfig config;
  config.allow_loopback = true;
  auto agent = qa::webrtc::PeerConnection::create(config, events);
  if (!agent) return std::unexpected(agent.error());
  auto track = (*agent)->add_video_track({0x51c0ffee, "quorvellan-stream", "quorvellan-screen"});
  if (!track) return std::unexpected(track.error());
  auto console = qa::console::TestConsole::create();
  if (!console) return std::unexpected(console.error());
  auto offer = (*console)->create_offer();
  if (!offer) return std::unexpected(offer.error());
  if (auto applied = (*agent)->apply_offer(*offer); !applied) return applied;
  if (auto answered = (*agent)->create_answer(); !answered) return answered;
  if (!events->gathering_done.receive_for(10s)) return qa::fail("no end of gathering");
  auto answer = (*agent)->local_description();
  if (!answer) return qa::fail("no answer");
  if (auto applied = (*console)->apply_answer(*answer); !applied) return applied;
  if (!(*console)->wait_connected(10s)) return qa::fail("not connected");
  std::shared_ptr<DataChannel> files;
  while (auto channel = events->channels.receive_for(10s)) {
    if ((*channel)->label() == "files") {
      files = *channel;
      break;
    }
  }
  if (!files) return qa::fail("no \"files\" channel");

  std::atomic<bool> stop{false};
  std::atomic<size_t> received{0};
  std::thread drain([&] {
    while (!stop) {
      if (auto event = (*console)->files().next_event_for(100ms)) received += event->data.size();
    }
  });
  // Detached: a worker that never ends must not hold the measurement.
  auto done = std::make_shared<std::promise<std::string>>();
  auto worker_end = done->get_future();
  std::thread([files, done, path] {
    qa::DataChannelSink sink(*files);
    auto served = qa::serve_download(sink, path);
    done->set_value(served ? "ended" : served.error().message());
  }).detach();
  std::this_thread::sleep_for(2s);
  const auto end = Clock::now();
  (*agent)->close();
  const double close_ms = ms_since(end);
  if (worker_end.wait_for(10s) == std::future_status::ready) {
    const double worker_ms = ms_since(end);
    fmt::print(
        "{}: {} bytes received; closing the connection {:.0f} ms; session end -> worker end "
        "{:.0f} ms ({})\n",
        path, received.load(), close_ms, worker_ms, worker_end.get());
  } else {
    fmt::print("{}: {} bytes received; the worker still runs 10 s after the session end\n", path,
               received.load());
  }
  stop = true;
  drain.join();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths(argv + 1, argv + argc);
  if (paths.empty()) paths.push_back("/proc/self/pagemap");
  for (const std::string& path : paths) {
    if (auto measured = measure(path); !measured) {
      fmt::print(stderr, "{}: {}\n", path, measured.error().long_form());
      return 1;
    }
  }
  return 0;
}
