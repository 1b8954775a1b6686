#pragma once

// The figures every whole-process benchmark prints: durations in milliseconds and nearest-rank
// percentiles of a series.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace qa::bench {

template <class Clock>
double ms_between(std::chrono::time_point<Clock> from, std::chrono::time_point<Clock> to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// p in [0, 1]; 0 for an empty series.
inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

}  // namespace qa::bench
