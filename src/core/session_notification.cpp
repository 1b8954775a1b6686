/*
 * Implements a stop flag tagged with a generation number. begin_session bumps the generation and
 * makes it the running one. raise sets the flag only while some generation runs. Each SessionWatch
 * compares its own generation with the running one before reading or clearing anything, so a watch
 * outlived by a newer session sees nothing and cannot end or hook into that session.
 */
#include "core/session_notification.h"

#include <utility>

namespace qa {

SessionNotification::SessionNotification()
    : state_(std::make_shared<detail::SessionNotificationState>()) {}

void SessionNotification::raise() {
  std::unique_lock lock(state_->mutex);
  if (state_->running == 0) return;
  state_->raised = true;
  auto hook = state_->on_ready;
  lock.unlock();
  state_->raised_cv.notify_all();
  if (hook) (*hook)();
}

SessionWatch SessionNotification::begin_session() {
  std::lock_guard lock(state_->mutex);
  const uint64_t generation = ++state_->last_generation;
  state_->running = generation;
  // Clearing the flag and the hook here keeps an older session's raise and waiter out of the new
  // generation.
  state_->raised = false;
  state_->on_ready.reset();
  return SessionWatch(state_, generation);
}

SessionWatch::SessionWatch(SessionWatch&& other) noexcept
    : state_(std::move(other.state_)), generation_(std::exchange(other.generation_, 0)) {}

SessionWatch& SessionWatch::operator=(SessionWatch&& other) noexcept {
  if (this != &other) {
    end();
    state_ = std::move(other.state_);
    generation_ = std::exchange(other.generation_, 0);
  }
  return *this;
}

bool SessionWatch::ready() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->running == generation_ && state_->raised;
}

void SessionWatch::wait() {
  std::unique_lock lock(state_->mutex);
  state_->raised_cv.wait(lock, [&] { return state_->running == generation_ && state_->raised; });
}

void SessionWatch::set_ready_hook(ReadyHook hook) {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  // This check stops a stale watch from installing its hook over the running session's hook.
  if (state_->running == generation_) state_->on_ready = std::move(hook);
}

void SessionWatch::end() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->running == generation_) {
      state_->running = 0;
      state_->raised = false;
      state_->on_ready.reset();
    }
  }
  state_.reset();
}

}  // namespace qa
