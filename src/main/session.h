#pragma once

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/error.h"
#include "main/agent_loop.h"
#include "platform/platform.h"
#include "signal/identity.h"
#include "signal/signal.h"
#include "ui/ui_shared.h"
#include "video/screens.h"
#include "webrtc/peer_connection.h"

namespace qa {

// What every session of the process shares: the platform, the peer-connection settings (STUN
// server, loopback for tests; the write limit is the session's own) and where the session's
// services print their lines.
struct SessionSettings {
  std::shared_ptr<platform::Platform> platform;
  webrtc::PeerConfig peer;
  std::shared_ptr<Console> console = std::make_shared<StdConsole>();
  // Ready once the WebRTC stack has been warmed up ahead of the first session (see
  // make_run_session); none: the first session does that work itself.
  std::shared_future<Status> stack_ready;
};

// A data-channel send waits while its channel holds this many bytes or more.
inline constexpr size_t kDataChannelWriteLimit = 1'000'000;

// One technician session on a consented offer: answers it, streams the selected screen and
// serves the data channels until the peer is lost, the user ends it, or the capture stops.
// A failed set-up returns its error having changed no status and started nothing.
Status run_session(const SessionSettings& settings, std::string offer, Signal& signal,
                   const Identity& identity, UiShared& shared);

// run_session bound to the settings, as the agent loop takes it. Starts warming the WebRTC stack
// up at once, on a thread of its own, so that the first consent does not wait for it.
RunSession make_run_session(SessionSettings settings);

// The screen a session starts on: the main display, else the first; "aucun écran détecté" for
// an empty list.
Result<ScreenInfo> choose_starting_screen(const std::vector<ScreenInfo>& screens);

}  // namespace qa
