#include "main/session.h"

#include <fmt/format.h>
#include <malloc.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <system_error>

#include "input/input_thread.h"
#include "main/data_channels.h"
#include "main/sample_loop.h"
#include "main/session_event_handler.h"
#include "signal/random.h"
#include "video/capture_thread.h"
#include "webrtc/warm_up.h"

namespace qa {
namespace {

constexpr std::string_view kStreamId = "quorvellan-stream";
constexpr std::string_view kTrackId = "quorvellan-screen";

// Everything the set-up built that the running session needs. Members are released in reverse
// order: the receivers outlive the peer connection, whose close releases their senders.
struct Established {
  ScreenState screen_state;
  Receiver<Notice> connection_lost;
  Receiver<std::shared_ptr<webrtc::DataChannel>> data_channels;
  std::unique_ptr<webrtc::PeerConnection> peer;
  std::shared_ptr<webrtc::VideoTrack> track;
};

uint32_t draw_ssrc() {
  std::array<uint8_t, 4> bytes{};
  fill_random(bytes);
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// Up to the posted answer and the negotiated codec. Nothing of the session's services runs yet,
// so a failure only releases what was built (the peer connection without a farewell).
Result<Established> set_up(const SessionSettings& settings, const std::string& offer,
                           Signal& signal) {
  // Its failure is the peer connection's to report, in the set-up's own words.
  if (settings.stack_ready.valid()) settings.stack_ready.wait();
  auto screens = list_screens(*settings.platform);
  if (!screens) return std::unexpected(screens.error());
  auto screen = choose_starting_screen(*screens);
  if (!screen) return std::unexpected(screen.error());
  ScreenState screen_state = ScreenState::starting_with(*screen);

  auto [gathering_tx, gathering_rx] = make_queue<Notice>(1);
  auto [lost_tx, lost_rx] = make_queue<Notice>(1);
  auto [channels_tx, channels_rx] = make_queue<std::shared_ptr<webrtc::DataChannel>>();
  auto handler = std::make_shared<SessionEventHandler>(
      SessionChannels{std::move(gathering_tx), std::move(lost_tx), std::move(channels_tx)},
      settings.console);

  webrtc::PeerConfig config = settings.peer;
  config.data_channel_write_limit = kDataChannelWriteLimit;
  auto peer = webrtc::PeerConnection::create(config, std::move(handler));
  if (!peer) return std::unexpected(peer.error());

  // The track comes before the offer so that the answer sends video.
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

  if (auto sent = signal.send(signal.seal_answer(*answer)); !sent) {
    return std::unexpected(sent.error());
  }
  // The answer is out already; without a codec there is nothing to stream all the same.
  if (!(*peer)->negotiated_payload_type()) return fail("aucun codec négocié");

  return Established{std::move(screen_state), std::move(lost_rx), std::move(channels_rx),
                     std::move(*peer), std::move(*track)};
}

// Closes the connection; one whose stack could not be stopped in time is left behind, said once.
void close_peer(webrtc::PeerConnection& peer, Console& console) {
  if (Status closed = peer.close(); !closed) {
    console.err(fmt::format("Connexion : arrêt inachevé, laissé en arrière : {}",
                            closed.error().message()));
  }
}

}  // namespace

Result<ScreenInfo> choose_starting_screen(const std::vector<ScreenInfo>& screens) {
  if (screens.empty()) return fail("aucun écran détecté");
  for (const auto& screen : screens) {
    if (screen.primary) return screen;
  }
  return screens.front();
}

Status run_session(const SessionSettings& settings, std::string offer, Signal& signal,
                   const Identity& identity, UiShared& shared) {
  auto established = set_up(settings, offer, signal);
  if (!established) return std::unexpected(established.error());
  Established& session = *established;

  // The services. The session keeps neither a sending end of `commands` nor the screen
  // selection: the input thread ends once the acceptor and every channel worker have let go. A
  // service whose thread cannot start ends the session with what was started so far.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto input = spawn_input_thread(settings.platform, session.screen_state.zone, settings.console);
  auto not_started = [&](const Error& error, std::string what) -> Status {
    if (input) input->hold.end();
    close_peer(*session.peer, *settings.console);
    return std::unexpected(error.context(std::move(what)));
  };
  if (!input) return not_started(input.error(), "fil d'entrée non démarré");
  ScreenState for_capture = session.screen_state;
  if (Status accepting = spawn_data_channel_acceptor(
          std::move(session.data_channels),
          ChannelServices{std::move(input->commands), std::move(session.screen_state),
                          identity.machine_id, settings.platform, settings.console});
      !accepting) {
    return not_started(accepting.error(), "accueil des canaux non démarré");
  }
  auto frames = start_video(settings.platform, std::move(for_capture), stop, settings.console);
  if (!frames) return not_started(frames.error(), "fil de capture non démarré");
  const auto stream_start = std::chrono::steady_clock::now();

  // Raises of end_session count from here on: one made during the set-up does not end the
  // session.
  SessionWatch end_session = shared.begin_session();
  const WriteSample write = [&session](const EncodedFrame& frame) {
    return session.track->write_sample(frame.bytes(), kPicturePeriod);
  };
  Status result =
      run_sample_loop(session.connection_lost, end_session, *frames, write, stream_start, shared);

  // Teardown. The technician's control ends first: nothing queued or half typed reaches the
  // desktop once the session is over. Then the capture stops after its current picture, the window
  // shows Waiting at once, and the close ends every data channel (their workers end with them) and
  // releases the handler, which closes `data_channels` (the acceptor ends with it).
  input->hold.end();
  stop->store(true);
  end_session.end();
  shared.set_status(UiStatus::waiting());
  close_peer(*session.peer, *settings.console);
  frames->close();
  // What a console made the session hold (messages waiting, a pour of texts) is freed by now;
  // glibc keeps freed pages for reuse, so give them back to the system between sessions.
  malloc_trim(0);
  return result;
}

RunSession make_run_session(SessionSettings settings) {
  // Registration and the technician's typing of the code leave ample time for it; a warm-up that
  // cannot start only leaves the work to the first session.
  try {
    settings.stack_ready = std::async(std::launch::async, webrtc::warm_up_stack).share();
  } catch (const std::system_error&) {
  }
  return [settings = std::move(settings)](std::string offer, Signal& signal,
                                          const Identity& identity, UiShared& shared) {
    return run_session(settings, std::move(offer), signal, identity, shared);
  };
}

}  // namespace qa
