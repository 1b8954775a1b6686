#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace qa {

// Bytes taken from a ByteBudget, given back when the share is dropped (wherever it then is).
class BudgetShare {
 public:
  BudgetShare() = default;
  BudgetShare(std::shared_ptr<std::atomic<size_t>> used, size_t bytes)
      : used_(std::move(used)), bytes_(bytes) {}
  BudgetShare(BudgetShare&& other) noexcept
      : used_(std::move(other.used_)), bytes_(std::exchange(other.bytes_, 0)) {}
  BudgetShare& operator=(BudgetShare&& other) noexcept {
    if (this != &other) {
      give_back();
      used_ = std::move(other.used_);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;
  ~BudgetShare() { give_back(); }

  size_t bytes() const { return bytes_; }

 private:
  void give_back() {
    if (used_) used_->fetch_sub(bytes_);
    used_.reset();
    bytes_ = 0;
  }

  std::shared_ptr<std::atomic<size_t>> used_;
  size_t bytes_ = 0;
};

// A number of bytes that several holders share, whatever thread takes or gives back: what items
// waiting in the queues of one connection may hold together, say.
class ByteBudget {
 public:
  explicit ByteBudget(size_t limit) : limit_(limit) {}

  // A share of `bytes`, or nullopt when it would take the bytes in use past the limit.
  std::optional<BudgetShare> take(size_t bytes) {
    size_t now = used_->load();
    do {
      if (bytes > limit_ - now) return std::nullopt;
    } while (!used_->compare_exchange_weak(now, now + bytes));
    return BudgetShare(used_, bytes);
  }

  size_t limit() const { return limit_; }
  size_t used() const { return used_->load(); }

 private:
  const size_t limit_;
  const std::shared_ptr<std::atomic<size_t>> used_ = std::make_shared<std::atomic<size_t>>(0);
};

}  // namespace qa
