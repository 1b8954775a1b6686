#include "main/runtime_thread.h"

#include <fmt/format.h>

#include <exception>

namespace qa {

void runtime_thread_main(std::shared_ptr<UiShared> shared, RunSession run_session) {
  StdConsole console;
  // Nothing may escape a thread's body. A failure here ends the agent thread only: the window keeps
  // running with the last state the agent published.
  try {
    MonotonicClock clock;
    agent_loop(*shared, run_session, clock, console);
  } catch (const std::exception& e) {
    console.err(fmt::format("runtime asynchrone: {}", e.what()));
  } catch (...) {
    console.err("runtime asynchrone: unknown exception");
  }
}

}  // namespace qa
