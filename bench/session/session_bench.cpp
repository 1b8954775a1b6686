// Whole agent sessions on loopback, measured: run_session on an agent thread against the test
// console in the same process, with the fake platform (tests/support/session_rig).
//
//   session_bench [all|video|video-x11|control|download|soak] [count]
//
// video     with the fake platform's 640 x 480 main display (pictures drawn in memory): a change
//           on screen -> that change decoded at the console, over `count` changes (default 100);
//           and answer applied -> first decoded picture
// video-x11 the same on a real X capture: a private 1920 x 1080 Xvfb, a window whose colour the
//           bench changes, captured, converted and encoded as in the agent
// control   a command sent by the console -> seen by the platform's injector (default 200)
// download  a 100 MB download over the "files" channel, and the raw send rate of 16,000-byte
//           messages on a bare data channel of the same kind, each beside a live session of the
//           same rig streaming video, so that both share the machine with the same work;
//           `count` rounds of both, alternating which goes first (default 5)
// soak      `count` sessions in a row (default 100): threads, descriptors and resident memory
//           after each, once its services have wound down, with the allocator limited to the
//           agent's two arenas (as its main() sets them). Two wind-down times: the session's own
//           services (capture, input, channel workers), and GStreamer's streaming threads, which
//           go back to GLib's shared thread pool when the pipeline stops: each ends after 0.5 s
//           idle, except up to two that the pool keeps unused for 15 s at most, in case new work
//           comes (nothing waits for them; the next session may reuse them).
//
// Prints one line per figure; targets on loopback: change->decoded p95 <= 120 ms, command p95
// < 20 ms, download >= 0.9 x raw.

#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/statistics.h"
#include "main/files_channel.h"
#include "platform/x11/x11_platform.h"
#include "process_usage.h"
#include "raw_channel.h"
#include "support/session_rig/session_rig.h"
#include "support/xvfb/xvfb.h"

// Last: Xlib defines Status as a macro, which would rename qa::Status.
#include <X11/Xlib.h>
#undef Status

namespace {

using namespace std::chrono_literals;
using qa::bench::ms_between;
using qa::bench::percentile;
using Clock = std::chrono::steady_clock;
using qa::test::SessionRig;
using qa::test_support::Rgb;

void print_distribution(const std::string& what, const std::vector<double>& ms) {
  fmt::print("{}: n={} p50={:.1f} ms p95={:.1f} ms max={:.1f} ms\n", what, ms.size(),
             percentile(ms, 0.5), percentile(ms, 0.95), percentile(ms, 1.0));
}

// A box in the middle of the main display whose colour the bench changes; a gradient around it.
constexpr Rgb kBoxColours[] = {{220, 40, 40}, {40, 200, 40}, {40, 40, 220}, {220, 220, 40}};
constexpr int32_t kBoxLeft = 220, kBoxTop = 140, kBoxSize = 200;

struct Screen {
  std::atomic<int> colour{0};
};

void show_marker_screen(SessionRig& rig, std::shared_ptr<Screen> screen) {
  rig.platform().set_pattern([screen](int32_t x, int32_t y, uint64_t) -> Rgb {
    if (x >= kBoxLeft && x < kBoxLeft + kBoxSize && y >= kBoxTop && y < kBoxTop + kBoxSize) {
      return kBoxColours[screen->colour.load(std::memory_order_relaxed)];
    }
    return {static_cast<uint8_t>(x & 0xFF), static_cast<uint8_t>(y & 0xFF), 128};
  });
}

bool shows(const qa::console::DecodedPicture& picture, Rgb colour) {
  auto pixel = picture.rgb_at(kBoxLeft + kBoxSize / 2, kBoxTop + kBoxSize / 2);
  return std::abs(pixel[0] - colour.r) < 40 && std::abs(pixel[1] - colour.g) < 40 &&
         std::abs(pixel[2] - colour.b) < 40;
}

// Reads pictures for this long, so that none waits when the next measurement starts.
void drain_pictures(SessionRig& rig, std::chrono::milliseconds length) {
  const auto until = Clock::now() + length;
  while (Clock::now() < until) rig.console().next_picture(20ms);
}

std::unique_ptr<SessionRig> new_rig() {
  auto rig = SessionRig::create();
  if (!rig) {
    fmt::print(stderr, "set-up: {}\n", rig.error().long_form());
    std::exit(1);
  }
  (*rig)->shared().set_status(qa::UiStatus::waiting());
  return std::move(*rig);
}

// Changes the screen `changes` times (show(colour) draws colour n of kBoxColours) and returns, for
// each change seen within 2 s, the time until the console decoded it; `missed` counts the others.
template <class Show>
std::vector<double> time_screen_changes(SessionRig& rig, int changes, int& missed, Show show) {
  std::mt19937 random(42);
  std::vector<double> latencies;
  for (int i = 0; i < changes; ++i) {
    // A random pause, so that changes fall at every phase of the capture period.
    drain_pictures(rig, std::chrono::milliseconds(150 + random() % 150));
    const int colour = (i + 1) % 4;
    const auto changed = Clock::now();
    show(colour);
    bool seen = false;
    while (!seen && Clock::now() - changed < 2s) {
      auto picture = rig.console().next_picture(100ms);
      if (picture && shows(*picture, kBoxColours[colour])) {
        latencies.push_back(ms_between(changed, Clock::now()));
        seen = true;
      }
    }
    if (!seen) ++missed;
  }
  return latencies;
}

bool start(SessionRig& rig) {
  if (auto started = rig.start(); !started) {
    fmt::print(stderr, "session: {}\n", started.error().long_form());
    return false;
  }
  return true;
}

int bench_video(int changes) {
  auto rig = new_rig();
  auto screen = std::make_shared<Screen>();
  show_marker_screen(*rig, screen);
  if (!start(*rig)) return 1;
  auto first = rig->console().next_picture(10s);
  if (!first) return 1;
  fmt::print("answer applied -> first decoded picture: {:.1f} ms\n",
             ms_between(rig->answer_applied_at(), Clock::now()));

  int missed = 0;
  auto latencies =
      time_screen_changes(*rig, changes, missed, [&](int colour) { screen->colour.store(colour); });
  print_distribution("screen change -> decoded at the console (fake platform, 640x480)", latencies);
  fmt::print("changes never seen: {}; decode failures: {}\n", missed,
             rig->console().decode_failures());
  return rig->end() ? 0 : 1;
}

// A window of one colour on an X display, whose colour changes on request.
class ColourBox {
 public:
  static std::unique_ptr<ColourBox> open(const std::string& display_name) {
    ::Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return nullptr;
    return std::unique_ptr<ColourBox>(new ColourBox(display));
  }
  ~ColourBox() { XCloseDisplay(display_); }
  void show(Rgb colour) {
    XSetWindowBackground(display_, window_,
                         static_cast<unsigned long>(colour.r) << 16 |
                             static_cast<unsigned long>(colour.g) << 8 | colour.b);
    XClearWindow(display_, window_);
    XSync(display_, False);
  }

 private:
  explicit ColourBox(::Display* display) : display_(display) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x808080;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), kBoxLeft, kBoxTop, kBoxSize,
                            kBoxSize, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ::Display* display_;
  Window window_;
};

int bench_video_x11(int changes) {
  auto xvfb = qa::test_support::Xvfb::start(1920, 1080);
  if (!xvfb) {
    fmt::print(stderr, "Xvfb: {}\n", xvfb.error().long_form());
    return 1;
  }
  auto x11 = qa::platform::x11::open_x11_platform((*xvfb)->display());
  auto box = ColourBox::open((*xvfb)->display());
  if (!x11 || !box) {
    fmt::print(stderr, "cannot open the X display\n");
    return 1;
  }
  auto rig = new_rig();
  rig->settings().platform = *x11;
  box->show(kBoxColours[0]);
  if (!start(*rig)) return 1;
  auto first = rig->console().next_picture(10s);
  if (!first) return 1;
  fmt::print("answer applied -> first decoded picture ({}x{}): {:.1f} ms\n", first->width,
             first->height, ms_between(rig->answer_applied_at(), Clock::now()));

  int missed = 0;
  auto latencies = time_screen_changes(*rig, changes, missed,
                                       [&](int colour) { box->show(kBoxColours[colour]); });
  print_distribution("screen change -> decoded at the console (real X capture, 1920x1080)",
                     latencies);
  fmt::print("changes never seen: {}; decode failures: {}\n", missed,
             rig->console().decode_failures());
  return rig->end() ? 0 : 1;
}

int bench_control(int commands) {
  auto rig = new_rig();
  if (!start(*rig)) return 1;
  auto& control = rig->console().control();
  // The hello says the channel is open at both ends.
  while (auto event = control.next_event_for(5s)) {
    if (event->kind == qa::webrtc::DataChannelEvent::Kind::message) break;
  }
  std::mt19937 random(7);
  std::vector<double> latencies;
  for (int i = 0; i < commands; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10 + random() % 20));
    rig->platform().clear_input_log();
    const std::string move = fmt::format(R"({{"t":"move","x":{},"y":0.5}})", (i % 100) / 100.0);
    const auto sent = Clock::now();
    if (!control.send_text(move)) return 1;
    if (rig->platform().wait_for_input(1, 2s)) latencies.push_back(ms_between(sent, Clock::now()));
  }
  print_distribution("control command -> injector", latencies);
  return rig->end() ? 0 : 1;
}

// The rate of one 100 MB download over the "files" channel of a running session, in MB/s.
std::optional<double> download_rate(SessionRig& rig, const std::string& path, size_t size) {
  if (!start(rig)) return std::nullopt;
  auto& files = rig.console().files();
  files.next_event_for(5s);  // its open event
  const auto asked = Clock::now();
  if (!files.send_text(qa::Json{{"path", path}, {"t", "download"}}.dump())) return std::nullopt;
  size_t received = 0;
  bool ended = false;
  while (!ended) {
    auto event = files.next_event_for(10s);
    if (!event) break;
    if (event->kind != qa::webrtc::DataChannelEvent::Kind::message) continue;
    if (event->binary) {
      received += event->data.size();
    } else {
      ended = event->data.find("download_end") != std::string::npos;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - asked).count();
  const bool ended_well = static_cast<bool>(rig.end());
  rig.drop_console();
  if (!ended || received != size || !ended_well) {
    fmt::print(stderr, "download incomplete: {} bytes\n", received);
    return std::nullopt;
  }
  return static_cast<double>(size) / 1e6 / seconds;
}

// The raw rate of a bare data channel while a session of the rig streams video, as it does
// during a download.
std::optional<double> raw_rate_beside_session(SessionRig& rig, size_t size) {
  if (!start(rig)) return std::nullopt;
  auto raw = qa::bench::raw_send_rate(size, qa::kDownloadChunkSize);
  const bool ended_well = static_cast<bool>(rig.end());
  rig.drop_console();
  if (!raw) {
    fmt::print(stderr, "raw channel: {}\n", raw.error().long_form());
    return std::nullopt;
  }
  if (!ended_well) return std::nullopt;
  return *raw;
}

// Rounds of one download and one raw measurement each, alternating which comes first, since the
// machine's load moves both.
int bench_download(int rounds) {
  constexpr size_t kSize = 100'000'000;
  auto rig = new_rig();
  const std::string path = rig->folder() / "cent-megaoctets.bin";
  {
    std::string bytes(kSize, '\0');
    std::mt19937 random(1);
    for (size_t i = 0; i < kSize; i += 4) {
      const uint32_t word = random();
      std::memcpy(bytes.data() + i, &word, std::min<size_t>(4, kSize - i));
    }
    qa::test::write_file(path, bytes);
  }
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    std::optional<double> download, raw;
    if (round % 2 == 0) {
      download = download_rate(*rig, path, kSize);
      if (download) raw = raw_rate_beside_session(*rig, kSize);
    } else {
      raw = raw_rate_beside_session(*rig, kSize);
      if (raw) download = download_rate(*rig, path, kSize);
    }
    if (!download || !raw) return 1;
    ratios.push_back(*download / *raw);
    fmt::print(
        "round {}: download of 100 MB {:.1f} MB/s; raw 16,000-byte sends {:.1f} MB/s; "
        "ratio {:.2f}\n",
        round + 1, *download, *raw, ratios.back());
  }
  fmt::print("download / raw: median {:.2f} (min {:.2f} .. max {:.2f}) over {} rounds\n",
             percentile(ratios, 0.5), percentile(ratios, 0), percentile(ratios, 1), ratios.size());
  return 0;
}

struct WindDown {
  double services_ms = 0;  // until the input thread, the last of the session's own, let go
  double threads_ms = 0;   // until the thread count was back to the baseline
};

// Waits until the session's services have let go (the input thread releases the injector last,
// once the acceptor and every channel worker have ended) and the thread count is back to
// `threads`, or the limit passes.
WindDown wind_down(SessionRig& rig, size_t threads, std::chrono::milliseconds limit) {
  const auto from = Clock::now();
  WindDown times;
  bool services_done = false;
  while (Clock::now() - from < limit) {
    if (!services_done && rig.platform().injectors_alive() == 0) {
      services_done = true;
      times.services_ms = ms_between(from, Clock::now());
    }
    if (services_done && qa::bench::process_usage().threads <= threads) break;
    std::this_thread::sleep_for(2ms);
  }
  times.threads_ms = ms_between(from, Clock::now());
  return times;
}

int bench_soak(int sessions) {
  mallopt(M_ARENA_MAX, 2);
  auto rig = new_rig();
  const auto before = qa::bench::process_usage();
  std::vector<double> first_picture_ms;
  std::vector<double> services_ms;
  std::vector<double> threads_ms;
  qa::bench::ProcessUsage baseline;
  size_t most_threads = 0, most_descriptors = 0, most_rss = 0, first_rss = 0;
  int failures = 0;
  for (int i = 0; i < sessions; ++i) {
    if (!start(*rig)) {
      ++failures;
      rig->end(5s);
      continue;
    }
    if (rig->console().next_picture(10s)) {
      first_picture_ms.push_back(ms_between(rig->answer_applied_at(), Clock::now()));
    } else {
      ++failures;
    }
    if (!rig->end()) ++failures;
    rig->drop_console();
    // The first session loads GStreamer's plugins and starts its lasting threads: the baseline.
    const WindDown times = wind_down(*rig, i == 0 ? 0 : baseline.threads, i == 0 ? 2s : 5s);
    // Free memory that the allocator still keeps, so that what stays is what is held.
    ::malloc_trim(0);
    const auto usage = qa::bench::process_usage();
    if (i == 0) {
      baseline = usage;
      first_rss = usage.rss_kib;
      continue;
    }
    services_ms.push_back(times.services_ms);
    threads_ms.push_back(times.threads_ms);
    most_threads = std::max(most_threads, usage.threads);
    most_descriptors = std::max(most_descriptors, usage.descriptors);
    most_rss = std::max(most_rss, usage.rss_kib);
    if ((i + 1) % 10 == 0 || i + 1 == sessions) {
      fmt::print("after session {:3}: threads {} descriptors {} rss {} KiB\n", i + 1, usage.threads,
                 usage.descriptors, usage.rss_kib);
    }
  }
  const auto after = qa::bench::process_usage();
  fmt::print("before any session: threads {} descriptors {} rss {} KiB\n", before.threads,
             before.descriptors, before.rss_kib);
  fmt::print("after the first session (baseline): threads {} descriptors {} rss {} KiB\n",
             baseline.threads, baseline.descriptors, baseline.rss_kib);
  fmt::print("highest after sessions 2..{}: threads {} descriptors {} rss {} KiB\n", sessions,
             most_threads, most_descriptors, most_rss);
  fmt::print(
      "after the last: threads {} descriptors {} rss {} KiB (rss {:+} KiB since the "
      "baseline)\n",
      after.threads, after.descriptors, after.rss_kib,
      static_cast<long>(after.rss_kib) - static_cast<long>(first_rss));
  print_distribution("answer applied -> first decoded picture", first_picture_ms);
  print_distribution("session returned -> its services ended", services_ms);
  print_distribution(
      "session returned -> thread count back to the baseline (GLib's pool ends GStreamer's idle "
      "streaming threads after 0.5 s, but may keep two for up to 15 s)",
      threads_ms);
  fmt::print("failed sessions: {}\n", failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "all";
  const int count = argc > 2 ? std::atoi(argv[2]) : 0;
  int status = 0;
  if (mode == "video" || mode == "all") status |= bench_video(count > 0 ? count : 100);
  if (mode == "video-x11" || mode == "all") status |= bench_video_x11(count > 0 ? count : 100);
  if (mode == "control" || mode == "all") status |= bench_control(count > 0 ? count : 200);
  if (mode == "download" || mode == "all") status |= bench_download(count > 0 ? count : 5);
  if (mode == "soak" || mode == "all") status |= bench_soak(count > 0 ? count : 100);
  return status;
}
