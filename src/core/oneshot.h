#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/ready_hook.h"

namespace qa {

// A one-shot reply between threads: one value at most, one sending end, one receiving end.
// A sending end released without a value reads as closed, so a forgotten reply never leaves the
// receiver waiting for ever.
namespace detail {

template <class T>
struct OneshotState {
  std::mutex mutex;
  std::condition_variable settled;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  ReadyHook on_ready;
};

}  // namespace detail

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state)
      : state_(std::move(state)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  ~OneshotSender() { reset(); }

  // Delivers the value and releases this end. False when the receiver is already gone (the value
  // is dropped) or this end was already used.
  bool send(T value) { return settle(std::optional<T>(std::move(value))); }

  // Releases this end without a value: the receiver reads the reply as closed.
  void reset() { settle(std::nullopt); }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  bool settle(std::optional<T> value) {
    if (!state_) return false;
    auto state = std::move(state_);
    std::unique_lock lock(state->mutex);
    const bool delivered = !state->receiver_gone && value.has_value();
    if (delivered) state->value = std::move(value);
    state->sender_gone = true;
    auto hook = state->on_ready;
    lock.unlock();
    state->settled.notify_all();
    if (hook) (*hook)();
    return delivered;
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state)
      : state_(std::move(state)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  ~OneshotReceiver() { close(); }

  // Waits until the sending end has settled: the value, or nullopt when it was released without
  // one. The value is handed out once; later calls read as closed.
  std::optional<T> receive() {
    std::unique_lock lock(state_->mutex);
    state_->settled.wait(lock, [&] { return state_->sender_gone; });
    return take(lock);
  }

  // Never waits: nullopt while the sending end is still unsettled, or when it was closed.
  std::optional<T> try_receive() {
    std::unique_lock lock(state_->mutex);
    return take(lock);
  }

  // The sending end has settled (a value is there, or the reply is closed).
  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->sender_gone;
  }

  void set_ready_hook(ReadyHook hook) {
    std::lock_guard lock(state_->mutex);
    state_->on_ready = std::move(hook);
  }

  // Releases the receiving end: a later send reports the receiver gone.
  void close() {
    if (!state_) return;
    std::optional<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
      dropped.swap(state_->value);
      state_->on_ready.reset();
    }
    state_.reset();
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    std::optional<T> out;
    out.swap(state_->value);
    return out;
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace qa
