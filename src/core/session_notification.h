#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/ready_hook.h"

namespace qa {

class SessionWatch;

namespace detail {

struct SessionNotificationState {
  std::mutex mutex;
  std::condition_variable raised_cv;
  uint64_t last_generation = 0;
  uint64_t running = 0;  // generation of the running session; 0 when none runs
  bool raised = false;
  ReadyHook on_ready;
};

}  // namespace detail

// A request to end the running session, raised from another thread.
//
// Each session opens a SessionWatch with its own generation number. A raise is kept for the
// generation running at that moment, so a raise made while the session is busy elsewhere is seen by
// its next wait; a raise made while no session runs is dropped, and a later session (a new
// generation) never sees an older raise.
class SessionNotification {
 public:
  SessionNotification();

  // Asks the running session, if any, to end. Returns at once.
  void raise();

  // Starts a new session: raises made before this call do not count for it. Ends any older watch.
  SessionWatch begin_session();

 private:
  std::shared_ptr<detail::SessionNotificationState> state_;
};

// The running session's side of a SessionNotification. Ends the session when released.
class SessionWatch {
 public:
  SessionWatch() = default;
  SessionWatch(SessionWatch&& other) noexcept;
  SessionWatch& operator=(SessionWatch&& other) noexcept;
  SessionWatch(const SessionWatch&) = delete;
  SessionWatch& operator=(const SessionWatch&) = delete;
  ~SessionWatch() { end(); }

  // An end was asked for this session (and it has not ended yet).
  bool ready() const;
  // Waits until an end is asked for this session (which must not have ended).
  void wait();
  void set_ready_hook(ReadyHook hook);

  // Ends this session now (the start of its teardown): later raises are dropped.
  void end();

 private:
  friend class SessionNotification;
  SessionWatch(std::shared_ptr<detail::SessionNotificationState> state, uint64_t generation)
      : state_(std::move(state)), generation_(generation) {}

  std::shared_ptr<detail::SessionNotificationState> state_;
  uint64_t generation_ = 0;
};

}  // namespace qa
