#include "main/session.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "core/select.h"
#include "input/input_thread.h"
#include "main/data_channels.h"
#include "main/session_event_handler.h"
#include "signal/auth.h"
#include "signal/random.h"
#include "video/capture_thread.h"
#include "video/screens.h"

namespace qa {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::nanoseconds kFrameDuration{66'666'667};
// Writes may fail while the connection comes up; only a failure after this counts.
constexpr std::chrono::seconds kWriteGrace{30};

constexpr std::string_view kStreamId = "quorvellan-stream";
constexpr std::string_view kTrackId = "quorvellan-screen";

// Everything the set-up built that the running session needs.
struct Established {
  ScreenState screen_state;
  std::unique_ptr<webrtc::PeerConnection> peer;
  std::shared_ptr<webrtc::VideoTrack> track;
  Receiver<Notice> connection_lost;
  Receiver<std::shared_ptr<webrtc::DataChannel>> data_channels;
};

uint32_t draw_ssrc() {
  std::array<uint8_t, 4> bytes{};
  fill_random(bytes);
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

Result<ScreenInfo> starting_screen(platform::Platform& platform) {
  auto screens = list_screens(platform);
  if (!screens) return std::unexpected(screens.error());
  if (screens->empty()) return fail("aucun écran détecté");
  for (const auto& screen : *screens) {
    if (screen.primary) return screen;
  }
  return screens->front();
}

Result<Established> set_up(const SessionSettings& settings, const std::string& offer,
                           Signal& signal) {
  auto screen = starting_screen(*settings.platform);
  if (!screen) return std::unexpected(screen.error());

  auto [gathering_tx, gathering_rx] = make_queue<Notice>(1);
  auto [lost_tx, lost_rx] = make_queue<Notice>(1);
  auto [channels_tx, channels_rx] = make_queue<std::shared_ptr<webrtc::DataChannel>>();
  auto handler = std::make_shared<SessionEventHandler>(
      SessionChannels{std::move(gathering_tx), std::move(lost_tx), std::move(channels_tx)});

  auto peer = webrtc::PeerConnection::create(settings.peer, std::move(handler));
  if (!peer) return std::unexpected(peer.error());

  webrtc::VideoTrackInit init{draw_ssrc(), std::string(kStreamId), std::string(kTrackId)};
  auto track = (*peer)->add_video_track(init);
  if (!track) return std::unexpected(track.error());
  if (auto applied = (*peer)->apply_offer(offer); !applied) return std::unexpected(applied.error());
  if (auto answered = (*peer)->create_answer(); !answered) {
    return std::unexpected(answered.error());
  }

  // The answer carries every candidate: wait until gathering is complete (or the channel ends).
  gathering_rx.receive();
  auto answer = (*peer)->local_description();
  if (!answer) return fail("réponse WebRTC absente");

  if (auto sent = signal.send(seal_envelope(signal.key(), "answer", *answer)); !sent) {
    return std::unexpected(sent.error());
  }
  if (!(*peer)->negotiated_payload_type()) return fail("aucun codec négocié");

  return Established{ScreenState::starting_with(*screen), std::move(*peer), std::move(*track),
                     std::move(lost_rx), std::move(channels_rx)};
}

// The sample loop: every picture becomes one sample, until an end condition.
Status stream(Established& session, Receiver<EncodedFrame>& frames, SessionWatch& end_session,
              UiShared& shared) {
  const auto stream_start = Clock::now();
  bool first_sample_sent = false;
  Selector selector;
  for (;;) {
    switch (selector.wait_any(session.connection_lost, end_session, frames)) {
      case 0:
        return {};
      case 1:
        return {};
      default:
        break;
    }
    auto frame = frames.try_receive();
    if (!frame) {
      if (frames.ended()) return fail("capture arrêtée");
      continue;
    }
    auto written = session.track->write_sample(frame->bytes(), kFrameDuration);
    if (written) {
      if (!first_sample_sent) {
        first_sample_sent = true;
        shared.set_status(UiStatus::in_session());
      }
    } else if (Clock::now() - stream_start > kWriteGrace) {
      return written;
    }
  }
}

}  // namespace

Status run_session(const SessionSettings& settings, std::string offer, Signal& signal,
                   const Identity& identity, UiShared& shared) {
  auto established = set_up(settings, offer, signal);
  if (!established) return std::unexpected(established.error());
  Established& session = *established;

  // Raises of end_session count from here on.
  SessionWatch end_session = shared.begin_session();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  Sender<Command> commands = spawn_input_thread(settings.platform, session.screen_state.zone);
  spawn_data_channel_acceptor(std::move(session.data_channels), std::move(commands),
                              session.screen_state, identity.machine_id, settings.platform);
  Receiver<EncodedFrame> frames = start_video(settings.platform, session.screen_state, stop);

  Status result = stream(session, frames, end_session, shared);

  stop->store(true);
  end_session.end();
  shared.set_status(UiStatus::waiting());
  session.peer->close();
  return result;
}

RunSession make_run_session(SessionSettings settings) {
  return [settings = std::move(settings)](std::string offer, Signal& signal,
                                          const Identity& identity, UiShared& shared) {
    return run_session(settings, std::move(offer), signal, identity, shared);
  };
}

}  // namespace qa
