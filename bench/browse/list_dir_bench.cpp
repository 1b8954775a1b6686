// Listing a folder of 100,000 entries: list_dir alone, and a whole "list" request (read, sort,
// pages, JSON text of every page), with `ls -la` on the same folder as a peer. Before the timed
// runs it prints how much the peak resident size grows for one whole request.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "browse/list_dir.h"
#include "main/files_channel.h"
#include "support/temp_folder/temp_folder.h"

namespace {

constexpr int kEntries = 100'000;

// Counts what a listing would put on the channel, keeping nothing.
class CountingSink : public qa::MessageSink {
 public:
  qa::Status send_text(std::string_view text) override {
    ++messages;
    bytes += text.size();
    return {};
  }
  qa::Status send_binary(std::span<const std::uint8_t> data) override {
    bytes += data.size();
    return {};
  }
  bool ended() const override { return false; }
  size_t messages = 0;
  size_t bytes = 0;
};

// Mostly ASCII names as in a real Downloads folder, one in ten with accents (the ICU path), one in
// fifty a folder.
std::unique_ptr<qa::test::TempFolder> make_folder() {
  auto folder = std::make_unique<qa::test::TempFolder>();
  for (int i = 0; i < kEntries; ++i) {
    const std::string name = i % 10 == 0 ? fmt::format("Éléphant rapport {:06}.pdf", i)
                                         : fmt::format("Document_{:06}.txt", (i * 7919) % kEntries);
    const std::string path = *folder / name;
    if (i % 50 == 0) {
      ::mkdir(path.c_str(), 0755);
    } else {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd >= 0) ::close(fd);
    }
  }
  return folder;
}

const qa::test::TempFolder& folder() {
  static const std::unique_ptr<qa::test::TempFolder> made = make_folder();
  return *made;
}

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_ListDir(benchmark::State& state) {
  for (auto _ : state) {
    auto listing = qa::list_dir(folder().path());
    benchmark::DoNotOptimize(listing);
  }
  state.counters["entries"] = kEntries;
}

void BM_ListRequest(benchmark::State& state) {
  CountingSink sink;
  for (auto _ : state) {
    sink = CountingSink();
    benchmark::DoNotOptimize(qa::serve_listing(sink, folder().path()));
  }
  state.counters["pages"] = static_cast<double>(sink.messages);
  state.counters["json_MB"] = static_cast<double>(sink.bytes) / 1e6;
}

void BM_PeerLsLa(benchmark::State& state) {
  const std::string command =
      fmt::format("LC_ALL=C.UTF-8 ls -la '{}' > /dev/null", folder().path());
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("ls failed");
  }
}

BENCHMARK(BM_ListDir)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_ListRequest)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_PeerLsLa)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  folder();
  const long before = peak_rss_kib();
  CountingSink sink;
  if (!qa::serve_listing(sink, folder().path())) return 1;
  const long after = peak_rss_kib();
  fmt::print(
      "one list request of {} entries: {} pages, {:.1f} MB of JSON; peak RSS {:.1f} MiB "
      "(+{:.1f} MiB over the {:.1f} MiB before it)\n",
      kEntries, sink.messages, sink.bytes / 1e6, after / 1024.0, (after - before) / 1024.0,
      before / 1024.0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
