// test-rendezvous: the test rendezvous service as a process of its own. Prints its URL on
// standard output, then serves until SIGTERM or SIGINT. Tests drive it through the test_*
// actions described in rendezvous_service.h.
//
//   test-rendezvous [--listen ADDRESS]    an IPv4 address of the machine; 127.0.0.1 by default
#include <fmt/format.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "rendezvous/rendezvous_service.h"

int main(int argc, char** argv) {
  std::string address = "127.0.0.1";
  if (argc == 3 && std::string_view(argv[1]) == "--listen") {
    address = argv[2];
  } else if (argc != 1) {
    std::fputs("usage: test-rendezvous [--listen ADDRESS]\n", stderr);
    return 2;
  }

  // Blocked before any thread starts, so that every thread inherits the mask and only
  // sigwait below sees the signal.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto service = qa::test::RendezvousService::start(address);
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
