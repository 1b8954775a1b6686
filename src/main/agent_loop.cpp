#include "main/agent_loop.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <utility>

#include "core/env.h"

namespace qa {
namespace {

using std::chrono::milliseconds;

// Fixed lengths, with no random part and no growth: the service sees a steady, predictable load.
constexpr milliseconds kRegistrationRetryPause{5000};
constexpr milliseconds kPollPause{2000};
constexpr milliseconds kNewRegistrationPause{5000};
constexpr size_t kRejectionLimit = 3;

std::string choose_base_url() {
  return env_text("QUORVELLAN_SERVER").value_or(std::string(kBuiltinServerUrl));
}

// False once a stop was requested: the caller returns without doing anything more.
bool pause(Clock& clock, milliseconds length, const std::stop_token& stop) {
  if (stop.stop_requested()) return false;
  clock.pause(length, stop);
  return !stop.stop_requested();
}

// The SDP text of a verified offer, or nothing when the wait gave up (a failed poll, or the
// registration closed after too many rejected messages) or was stopped.
std::optional<std::string> wait_for_offer(Signal& signal, std::string_view kind, Clock& clock,
                                          const std::stop_token& stop) {
  size_t rejected = 0;
  for (;;) {
    auto batch = signal.poll(kind);
    if (!batch) return std::nullopt;  // dropped in silence; no close for a failed poll
    rejected += batch->rejected;
    if (!batch->offers.empty()) return std::move(batch->offers.back());
    if (rejected >= kRejectionLimit) {
      signal.close();
      return std::nullopt;
    }
    if (!pause(clock, kPollPause, stop)) return std::nullopt;
  }
}

}  // namespace

void agent_loop(UiShared& shared, const RunSession& run_session, Clock& clock, Console& console,
                std::stop_token stop) {
  const std::string base_url = choose_base_url();
  Identity identity = Identity::load_or_create();
  std::string last_display;

  while (!stop.stop_requested()) {
    auto signal = Signal::register_machine(base_url, identity);
    if (!signal) {
      const std::string text = signal.error().long_form();
      console.err(fmt::format("Serveur injoignable, nouvel essai : {}", text));
      shared.set_status(UiStatus::unreachable(text));
      if (!pause(clock, kRegistrationRetryPause, stop)) return;
      continue;
    }

    if (signal->code_display() != last_display) {
      last_display = signal->code_display();
      console.out("Quorvellan Assist");
      console.out(fmt::format("Communiquez ce code à votre technicien : {}", echoed(last_display)));
      shared.set_code(last_display);
    }
    shared.set_status(UiStatus::waiting());

    auto offer = wait_for_offer(*signal, "offer", clock, stop);
    if (!offer) {
      if (!pause(clock, kNewRegistrationPause, stop)) return;
      continue;
    }

    if (!shared.request_consent()) {
      signal->close();
      console.out("Connexion refusée.");
      continue;
    }

    const Status result = run_session(std::move(*offer), *signal, identity, shared);
    signal->close();
    console.out("Session terminée.");
    if (!result) console.err(fmt::format("Session interrompue : {}", result.error().long_form()));
  }
}

}  // namespace qa
