#pragma once

#include <cstddef>

namespace qa::bench {

// What the process holds at one moment, read from /proc/self.
struct ProcessUsage {
  size_t threads = 0;
  size_t descriptors = 0;
  size_t rss_kib = 0;
};

ProcessUsage process_usage();

}  // namespace qa::bench
