/*
 * Starts fire-and-forget threads, turning the std::system_error that std::thread's constructor
 * throws into a failed Status.
 */
#include "core/detached_thread.h"

#include <fmt/format.h>

#include <system_error>
#include <thread>
#include <utility>

namespace qa {

Status spawn_detached(std::move_only_function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& error) {
    return fail(fmt::format("failed to spawn thread: {}", error.what()));
  }
  return {};
}

}  // namespace qa
