#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/ready_hook.h"

namespace qa {

// A closeable first-in first-out queue between threads, bounded or unbounded. A bound counts
// items, and may also weigh them (bytes they hold, say) against a limit of their total weight.
// Any number of Senders (copies count), one Receiver. Receive reports the end (nullopt) once every
// Sender is gone and the queue is drained; sends fail once the Receiver is gone.
namespace detail {

template <class T>
struct QueueState {
  std::mutex mutex;
  std::condition_variable readable;
  std::deque<T> items;
  std::optional<size_t> capacity;
  size_t (*weigh)(const T&) = nullptr;  // with max_weight: the weight bound, if any
  size_t max_weight = 0;
  size_t weight = 0;  // of the items queued
  size_t senders = 0;
  bool receiver_alive = true;
  // Woken whenever the queue becomes readable or ends; lets a waiter watch several queues.
  ReadyHook on_ready;
};

}  // namespace detail

enum class SendResult { ok, full, closed };

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {
    attach();
  }
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Never waits. Only an ok result takes the item: when the bounded queue is full or the
  // receiver is gone, the item is left unmoved in the caller's hands, which may keep, retry or
  // drop it.
  SendResult try_send(T&& item) {
    if (!state_) return SendResult::closed;
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive) return SendResult::closed;
    if (state_->capacity && state_->items.size() >= *state_->capacity) return SendResult::full;
    const size_t weight = state_->weigh ? state_->weigh(item) : 0;
    if (state_->weigh && weight > state_->max_weight - state_->weight) return SendResult::full;
    state_->items.push_back(std::move(item));
    state_->weight += weight;
    notify(lock);
    return SendResult::ok;
  }
  SendResult try_send(const T& item) { return try_send(T(item)); }

  // True when the receiver is gone (every later send fails).
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

  explicit operator bool() const { return state_ != nullptr; }

  // Drops this sending end now rather than at destruction.
  void reset() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    if (--state_->senders == 0) {
      notify(lock);
    } else {
      lock.unlock();
    }
    state_.reset();
  }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void notify(std::unique_lock<std::mutex>& lock) {
    auto hook = state_->on_ready;
    lock.unlock();
    state_->readable.notify_all();
    if (hook) (*hook)();
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Waits for the next item; nullopt once every sender is gone and nothing is left.
  std::optional<T> receive() {
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
    return pop(lock);
  }

  // As receive(), giving up after the timeout: nullopt then too; ended() tells which.
  template <class Rep, class Period>
  std::optional<T> receive_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mutex);
    state_->readable.wait_for(lock, timeout,
                              [&] { return !state_->items.empty() || state_->senders == 0; });
    return pop(lock);
  }

  // Never waits.
  std::optional<T> try_receive() {
    std::unique_lock lock(state_->mutex);
    return pop(lock);
  }

  // True once every sender is gone and the queue is drained.
  bool ended() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.empty() && state_->senders == 0;
  }

  // Ready to receive without waiting: an item is there, or the end is.
  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return !state_->items.empty() || state_->senders == 0;
  }

  // Releases the receiving end: later sends fail; items still queued are dropped.
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->items);
      state_->weight = 0;
      state_->on_ready.reset();
    }
    state_.reset();
  }

  explicit operator bool() const { return state_ != nullptr; }

  // Installs a callback run (outside the queue's lock) whenever the queue may have become ready.
  void set_ready_hook(ReadyHook hook) {
    std::lock_guard lock(state_->mutex);
    state_->on_ready = std::move(hook);
  }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>&) {
    if (state_->items.empty()) return std::nullopt;
    T item = std::move(state_->items.front());
    state_->items.pop_front();
    if (state_->weigh) state_->weight -= state_->weigh(item);
    return item;
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

// A bound on the total weight of the items queued; `weigh` must give an item the same weight
// every time.
template <class T>
struct WeightBound {
  size_t (*weigh)(const T&) = nullptr;
  size_t max_weight = 0;
};

// capacity: nullopt for a queue unbounded in items. A send that would take the items' total
// weight past the weight bound finds the queue full.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_queue(std::optional<size_t> capacity = std::nullopt,
                                             std::optional<WeightBound<T>> weight = std::nullopt) {
  auto state = std::make_shared<detail::QueueState<T>>();
  state->capacity = capacity;
  if (weight) {
    state->weigh = weight->weigh;
    state->max_weight = weight->max_weight;
  }
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace qa
