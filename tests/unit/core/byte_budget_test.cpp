/*
 * Exercises ByteBudget, which grants BudgetShare objects for part of a fixed byte limit and takes
 * each part back when its share is destroyed or overwritten. The tests cover exact filling, moves,
 * a share outliving its budget, and threads taking at once.
 */
#include "core/byte_budget.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace qa {
namespace {

TEST(ByteBudget, SharesFillItExactlyAndGiveTheirBytesBackWhenDropped) {
  ByteBudget budget(10);
  // take returns an empty optional when the request exceeds what is left: 11 > 10.
  EXPECT_FALSE(budget.take(11)) << "more than the whole budget";
  auto first = budget.take(4);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes(), 4u);
  {
    auto rest = budget.take(6);
    ASSERT_TRUE(rest);
    EXPECT_EQ(budget.used(), 10u);
    EXPECT_FALSE(budget.take(1));
    EXPECT_EQ(budget.used(), 10u) << "a refusal takes nothing";
    // 10 used + 0 ≤ 10, so a zero-byte share is granted.
    EXPECT_TRUE(budget.take(0)) << "an empty share fits a full budget";
  }
  // Leaving the block destroys rest and the empty share, returning 6 bytes: 10 − 6 = 4.
  EXPECT_EQ(budget.used(), 4u);
  // 4 + 7 = 11 exceeds the limit, while 4 + 6 = 10 fits exactly.
  EXPECT_FALSE(budget.take(7));
  EXPECT_TRUE(budget.take(6));
}

TEST(ByteBudget, AShareGivesItsBytesBackOnceWhereverItWasMoved) {
  auto budget = std::make_unique<ByteBudget>(10);
  auto a = budget->take(3);
  auto b = budget->take(5);
  ASSERT_TRUE(a && b);

  BudgetShare moved(std::move(*a));
  EXPECT_EQ(a->bytes(), 0u);
  a.reset();  // the moved-from share gives nothing back
  EXPECT_EQ(budget->used(), 8u);

  moved = std::move(*b);  // the 3 bytes it held go back, the 5 stay taken
  EXPECT_EQ(budget->used(), 5u);
  EXPECT_EQ(moved.bytes(), 5u);

  // A share may outlive its budget (a message still waiting when the connection is gone).
  budget.reset();
  // The 5-byte share is released here, after its budget was destroyed.
  moved = BudgetShare();
}

TEST(ByteBudget, ThreadsTakingAtOnceNeverTakeMoreThanTheLimit) {
  constexpr size_t kLimit = 200'000;
  ByteBudget budget(kLimit);
  std::vector<std::vector<BudgetShare>> held(4);
  {
    std::vector<std::jthread> threads;
    for (auto& shares : held) {
      // Each thread takes one byte at a time until refused and keeps its shares in its own vector,
      // so no vector is written by two threads.
      threads.emplace_back([&budget, &shares] {
        while (auto share = budget.take(1)) shares.push_back(std::move(*share));
      });
    }
  }
  size_t taken = 0;
  for (const auto& shares : held) taken += shares.size();
  // The jthreads joined at the end of the block above; 200,000 one-byte shares means no take was
  // granted past the limit and none was lost.
  EXPECT_EQ(taken, kLimit);
  EXPECT_EQ(budget.used(), kLimit);
  // Clearing the vectors destroys every share, giving all bytes back.
  held.clear();
  EXPECT_EQ(budget.used(), 0u);
}

}  // namespace
}  // namespace qa
