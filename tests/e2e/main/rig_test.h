#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "e2e/main/agent_rig.h"

namespace qa::e2e {

// A test with the whole system running; skipped where network namespaces cannot be made.
class RigTest : public ::testing::Test {
 protected:
  virtual RigOptions options() const { return {}; }

  void SetUp() override {
    if (auto reason = AgentRig::unavailable()) GTEST_SKIP() << *reason;
    auto rig = AgentRig::start(options());
    ASSERT_TRUE(rig.has_value()) << rig.error().long_form();
    rig_ = std::move(*rig);
  }

  // The agent's standard output from line `from` on holds `text`, within the time.
  ::testing::AssertionResult agent_prints(const std::string& text, size_t from,
                                          std::chrono::milliseconds timeout) {
    if (rig_->agent().wait_out(test_support::contains(text), timeout, from)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the agent did not print \"" << text << "\"\n"
                                         << rig_->agent().transcript();
  }

  static double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  }

  std::unique_ptr<AgentRig> rig_;
};

}  // namespace qa::e2e
