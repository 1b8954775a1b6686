#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "main/agent_loop.h"
#include "platform/platform.h"
#include "signal/identity.h"
#include "signal/signal.h"
#include "ui/ui_shared.h"
#include "webrtc/peer_connection.h"

namespace qa {

// What every session of the process shares: the platform and the peer-connection settings.
struct SessionSettings {
  std::shared_ptr<platform::Platform> platform;
  webrtc::PeerConfig peer;
};

// One technician session on a consented offer: answers it, streams the selected screen and
// serves the data channels until the peer is lost, the user ends it, or the capture stops.
Status run_session(const SessionSettings& settings, std::string offer, Signal& signal,
                   const Identity& identity, UiShared& shared);

// run_session bound to the settings, as the agent loop takes it.
RunSession make_run_session(SessionSettings settings);

}  // namespace qa
