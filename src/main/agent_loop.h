#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/console.h"
#include "core/error.h"
#include "signal/identity.h"
#include "signal/signal.h"
#include "ui/ui_shared.h"

namespace qa {

// The service URL when QUORVELLAN_SERVER is not set (or not valid UTF-8).
inline constexpr std::string_view kBuiltinServerUrl = "https://assist.quorvellan.example/api.php";

// Runs one technician session on a consented offer, returning once the session has ended.
using RunSession = std::function<Status(std::string offer, Signal& signal, const Identity& identity,
                                        UiShared& shared)>;

// The agent's life once the window exists: register, show the code, wait for an authenticated
// offer, ask for consent, run the session, close the registration, and again. Every failure is
// retried. Returns only once stop is requested (the program never requests it); the stop is looked
// at before each registration and after each pause.
void agent_loop(UiShared& shared, const RunSession& run_session, Clock& clock, Console& console,
                std::stop_token stop = {});

}  // namespace qa
