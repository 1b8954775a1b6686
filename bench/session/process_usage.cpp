#include "process_usage.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace qa::bench {

namespace {

size_t entries(const char* folder) {
  size_t count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(folder, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

}  // namespace

ProcessUsage process_usage() {
  ProcessUsage usage;
  usage.threads = entries("/proc/self/task");
  // The iterator's own descriptor is counted too; it is the same every time.
  usage.descriptors = entries("/proc/self/fd");
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  size_t resident = 0;
  statm >> pages >> resident;
  usage.rss_kib = resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) / 1024;
  return usage;
}

}  // namespace qa::bench
