// test-rendezvous: the test rendezvous service as a process of its own. Prints its URL on
// standard output, then serves until SIGTERM or SIGINT. Tests drive it through the test_*
// actions described in rendezvous_service.h.
#include <fmt/format.h>
#include <signal.h>

#include <cstdio>

#include "rendezvous/rendezvous_service.h"

int main() {
  // Blocked before any thread starts, so that every thread inherits the mask and only
  // sigwait below sees the signal.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto service = qa::test::RendezvousService::start();
  if (!service) {
    fmt::print(stderr, "test-rendezvous : {}\n", service.error().long_form());
    return 1;
  }
  fmt::print("{}\n", (*service)->url());
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  return 0;
}
