// test-console: the technician's side of a session, for end-to-end tests.
//
//   test-console --server URL --code CODE [--no-loopback] [--answer-wait SECONDS]
//                [--offers N] [--wrong-mac] [--each-picture] [--receive-latency MS]
//                [--negotiated LABEL:STREAM]...
//
// Finds the registration of CODE's service part through the test rendezvous service
// (test_registrations), derives the session key from CODE's secret, queues its authenticated
// offer (test_queue), waits for the agent's answer (test_sent), checks its tag and connects.
// --offers queues N copies of the offer; --wrong-mac tags them with the key of another secret,
// as a service that forges offers would. --receive-latency sets the video's jitter buffer
// (webrtcbin's default is a fixed 200 ms; a browser's starts near 0). --negotiated opens one
// more channel, agreed out of band on that SCTP stream as a browser's `{negotiated: true, id}`:
// no open message goes to the agent, which never hears of it. Nothing reads it; "send" and
// "pour" reach it by its label.
// QUORVELLAN_STUN chooses the STUN server as for the agent (tests set it empty).
//
// Standard output: one compact JSON object per line, each with "event":
//   offer_sent, answer_applied, state {state}, open/closed {channel},
//   message {channel, binary, text | size},
//   pictures {count, width, height}: the number decoded so far and the size of the last, for the
//     first picture and then at most once a second, so that the other lines stay readable;
//   picture {count, width, height, center: [r,g,b], payload_type}: one per picture instead, with
//     --each-picture (the tests, which wait for pictures and check them),
//   sent {channel}, saved {path}, error {message}, exit.
// Standard input: one JSON command per line:
//   {"cmd":"send","channel":"control"|"files"|...,"text":"..."}
//   {"cmd":"send","channel":...,"file":"path","chunk":N}   the file as binary messages
//   {"cmd":"pour","channel":...,"text":"...","count":N}    the text N times, as fast as the
//                                                          channel takes it ("binary":true sends
//                                                          it as binary messages); then "poured"
//   {"cmd":"save_binary","channel":...,"path":"..."}       binary messages appended there
//   {"cmd":"save_picture","path":"..."}                    the next picture as a PPM file
//   {"cmd":"open_channels","label":"...","count":N}        N more channels, never read
//   {"cmd":"quit"}                                         (or end of input)
// Quitting stops the connection at once, without a goodbye to the agent. Exit status: 0 after
// quit, 1 when the session could not be set up, 2 when the answer's tag does not verify.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/json_writer.h"
#include "signal/auth.h"
#include "signal/http.h"
#include "support/console/test_console.h"
#include "webrtc/stun_setting.h"

namespace {

using namespace std::chrono_literals;
using qa::Json;
using qa::console::TestConsole;
using qa::webrtc::DataChannel;
using qa::webrtc::DataChannelEvent;

struct Options {
  std::string server;
  std::string code;
  bool loopback = true;
  int answer_wait_s = 60;
  int offers = 1;
  bool wrong_mac = false;
  bool each_picture = false;
  std::optional<std::chrono::milliseconds> receive_latency;
  std::vector<std::pair<std::string, uint16_t>> negotiated;
};

// Lines from several threads, never interleaved.
class Output {
 public:
  void event(const std::string& name, Json fields = Json::object()) {
    fields["event"] = name;
    std::lock_guard lock(mutex_);
    std::fputs((qa::to_compact_json(fields) + "\n").c_str(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

// What the channel readers and the picture reader share with the command loop.
struct Shared {
  Output out;
  std::mutex mutex;
  std::map<std::string, std::string> binary_paths;  // channel -> file
  std::optional<std::string> picture_path;
  std::atomic<bool> stop{false};
};

qa::Result<Json> call(qa::HttpClient& http, const std::string& url, const Json& request) {
  auto reply = http.post_json(url, qa::to_compact_json(request));
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) {
    return qa::fail(fmt::format("service: {} {}", reply->status, reply->body));
  }
  Json body = Json::parse(reply->body, nullptr, false);
  if (body.is_discarded()) return qa::fail("service: reply is not JSON");
  return body;
}

qa::Result<std::string> session_of(qa::HttpClient& http, const std::string& url,
                                   const std::string& service_code) {
  auto reply = call(http, url, {{"action", "test_registrations"}});
  if (!reply) return std::unexpected(reply.error());
  for (const Json& registration : (*reply)["registrations"]) {
    if (registration.value("code", "") == service_code && !registration.value("closed", true)) {
      return registration.value("session", "");
    }
  }
  return qa::fail(fmt::format("no open registration with the code {}", service_code));
}

void write_ppm(const std::string& path, const qa::console::DecodedPicture& picture) {
  std::ofstream file(path, std::ios::binary);
  file << "P6\n" << picture.width << " " << picture.height << "\n255\n";
  std::vector<uint8_t> rgb = picture.to_rgb();
  file.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
}

void read_channel(DataChannel& channel, Shared& shared) {
  const std::string& label = channel.label();
  while (auto event = channel.next_event()) {
    switch (event->kind) {
      case DataChannelEvent::Kind::open:
        shared.out.event("open", {{"channel", label}});
        break;
      case DataChannelEvent::Kind::closed:
        shared.out.event("closed", {{"channel", label}});
        break;
      case DataChannelEvent::Kind::overflowed:
        shared.out.event("error", {{"message", event->data}});
        break;
      case DataChannelEvent::Kind::message:
        if (!event->binary) {
          shared.out.event("message",
                           {{"channel", label}, {"binary", false}, {"text", event->data}});
          break;
        }
        {
          std::lock_guard lock(shared.mutex);
          auto path = shared.binary_paths.find(label);
          if (path != shared.binary_paths.end()) {
            std::ofstream(path->second, std::ios::binary | std::ios::app) << event->data;
          }
        }
        shared.out.event("message",
                         {{"channel", label}, {"binary", true}, {"size", event->data.size()}});
        break;
    }
  }
}

void read_pictures(TestConsole& console, Shared& shared, bool each_picture) {
  int count = 0;
  std::optional<std::chrono::steady_clock::time_point> last_summary;
  while (!shared.stop.load()) {
    auto picture = console.next_picture(200ms);
    if (!picture) continue;
    ++count;
    const auto now = std::chrono::steady_clock::now();
    if (each_picture) {
      auto center = picture->rgb_at(picture->width / 2, picture->height / 2);
      shared.out.event("picture", {{"count", count},
                                   {"width", picture->width},
                                   {"height", picture->height},
                                   {"center", {center[0], center[1], center[2]}},
                                   {"payload_type", console.video_payload_type().value_or(0)}});
    } else if (!last_summary || now - *last_summary >= 1s) {
      last_summary = now;
      shared.out.event("pictures",
                       {{"count", count}, {"width", picture->width}, {"height", picture->height}});
    }
    std::optional<std::string> path;
    {
      std::lock_guard lock(shared.mutex);
      path.swap(shared.picture_path);
    }
    if (path) {
      write_ppm(*path, *picture);
      shared.out.event("saved", {{"path", *path}});
    }
  }
}

void read_states(TestConsole& console, Shared& shared) {
  while (!shared.stop.load()) {
    if (auto state = console.next_state(200ms)) {
      shared.out.event("state",
                       {{"state", std::string(qa::webrtc::connection_state_text(*state))}});
    }
  }
}

qa::Status send_file(DataChannel& channel, const std::string& path, size_t chunk) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return qa::fail(fmt::format("cannot open {}", path));
  std::string buffer(std::clamp<size_t>(chunk, 1, qa::webrtc::kMaxMessageSize), '\0');
  while (file.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
         file.gcount() > 0) {
    auto sent = channel.send_binary(std::string_view(buffer.data(), file.gcount()));
    if (!sent) return sent;
  }
  return {};
}

// As a hostile console would: the same message again and again, as fast as the channel takes it.
qa::Status pour(DataChannel& channel, const std::string& payload, bool binary, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    auto sent = binary ? channel.send_binary(payload) : channel.send_text(payload);
    if (!sent) return sent;
  }
  return {};
}

// One command line; false when it asks to quit.
bool run_command(const std::string& line, TestConsole& console, Shared& shared) {
  Json command = Json::parse(line, nullptr, false);
  if (!command.is_object()) {
    shared.out.event("error", {{"message", "a command is one JSON object"}});
    return true;
  }
  std::string name = command.value("cmd", "");
  std::string label = command.value("channel", "");
  DataChannel* channel = label.empty() ? nullptr : console.find(label);
  if (name == "quit") return false;
  if (name == "send" && channel != nullptr) {
    qa::Status sent = command.contains("file") ? send_file(*channel, command.value("file", ""),
                                                           command.value("chunk", size_t{16384}))
                                               : channel->send_text(command.value("text", ""));
    if (sent) {
      shared.out.event("sent", {{"channel", label}});
    } else {
      shared.out.event("error", {{"message", sent.error().message()}});
    }
  } else if (name == "pour" && channel != nullptr) {
    size_t count = command.value("count", size_t{0});
    qa::Status poured =
        pour(*channel, command.value("text", ""), command.value("binary", false), count);
    if (poured) {
      shared.out.event("poured", {{"channel", label}, {"count", count}});
    } else {
      shared.out.event("error", {{"message", poured.error().message()}});
    }
  } else if (name == "save_binary" && channel != nullptr) {
    std::lock_guard lock(shared.mutex);
    shared.binary_paths[label] = command.value("path", "");
  } else if (name == "open_channels") {
    // As a console flooding the agent would: nothing reads them.
    const std::string spare = command.value("label", "spare");
    int opened = 0;
    for (int n = command.value("count", 0); opened < n; ++opened) {
      if (auto made = console.open_channel(spare); !made) {
        shared.out.event("error", {{"message", made.error().message()}});
        break;
      }
    }
    shared.out.event("opened_channels", {{"count", opened}});
  } else if (name == "save_picture") {
    std::lock_guard lock(shared.mutex);
    shared.picture_path = command.value("path", "");
  } else {
    shared.out.event("error", {{"message", fmt::format("unknown command: {}", line)}});
  }
  return true;
}

// "LABEL:STREAM", the stream a number below 65535 (the one a channel may not take).
std::optional<std::pair<std::string, uint16_t>> negotiated_channel(std::string_view arg) {
  const size_t colon = arg.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view digits = arg.substr(colon + 1);
  unsigned stream = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), stream);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      stream >= 65535) {
    return std::nullopt;
  }
  return std::pair{std::string(arg.substr(0, colon)), static_cast<uint16_t>(stream)};
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--server" && i + 1 < argc) {
      options.server = argv[++i];
    } else if (arg == "--code" && i + 1 < argc) {
      options.code = argv[++i];
    } else if (arg == "--no-loopback") {
      options.loopback = false;
    } else if (arg == "--answer-wait" && i + 1 < argc) {
      options.answer_wait_s = std::atoi(argv[++i]);
    } else if (arg == "--offers" && i + 1 < argc) {
      options.offers = std::atoi(argv[++i]);
    } else if (arg == "--wrong-mac") {
      options.wrong_mac = true;
    } else if (arg == "--each-picture") {
      options.each_picture = true;
    } else if (arg == "--negotiated" && i + 1 < argc) {
      auto channel = negotiated_channel(argv[++i]);
      if (!channel) return std::nullopt;
      options.negotiated.push_back(std::move(*channel));
    } else if (arg == "--receive-latency" && i + 1 < argc) {
      options.receive_latency = std::chrono::milliseconds(std::atoi(argv[++i]));
    } else {
      return std::nullopt;
    }
  }
  if (options.server.empty() || options.code.find('-') == std::string::npos || options.offers < 1) {
    return std::nullopt;
  }
  return options;
}

int run(const Options& options, Shared& shared) {
  auto fail_with = [&](const qa::Error& error) {
    shared.out.event("error", {{"message", error.long_form()}});
    return 1;
  };
  size_t dash = options.code.rfind('-');
  std::string service_code = options.code.substr(0, dash);
  std::string secret = options.code.substr(dash + 1);

  auto stun = qa::webrtc::stun_url_from_env();
  if (!stun) return fail_with(stun.error());
  qa::console::ConsoleOptions console_options;
  console_options.allow_loopback = options.loopback;
  console_options.stun_url = *stun;
  console_options.receive_latency = options.receive_latency;
  console_options.negotiated_channels = options.negotiated;
  auto console = TestConsole::create(console_options);
  if (!console) return fail_with(console.error());
  auto offer = (*console)->create_offer();
  if (!offer) return fail_with(offer.error());

  auto http = qa::HttpClient::create();
  if (!http) return fail_with(http.error());
  auto session = session_of(**http, options.server, service_code);
  if (!session) return fail_with(session.error());
  qa::SessionKey key = qa::derive_session_key(secret, *session);
  // Any other secret of the same length gives a key that the agent's check refuses.
  qa::SessionKey offer_key =
      options.wrong_mac ? qa::derive_session_key(secret == "ZZZZ" ? "YYYY" : "ZZZZ", *session)
                        : key;
  for (int i = 0; i < options.offers; ++i) {
    auto queued = call(**http, options.server,
                       {{"action", "test_queue"},
                        {"code", service_code},
                        {"body", qa::seal_envelope(offer_key, "offer", *offer)}});
    if (!queued) return fail_with(queued.error());
  }
  shared.out.event("offer_sent");

  std::optional<std::string> answer_body;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.answer_wait_s);
  while (!answer_body && std::chrono::steady_clock::now() < deadline) {
    auto sent = call(**http, options.server, {{"action", "test_sent"}, {"code", service_code}});
    if (!sent) return fail_with(sent.error());
    if (!(*sent)["bodies"].empty()) answer_body = (*sent)["bodies"].front().get<std::string>();
    // Often enough that the wait for the answer is the agent's, not this loop's.
    if (!answer_body) std::this_thread::sleep_for(10ms);
  }
  if (!answer_body) return fail_with(qa::Error("no answer from the agent"));
  auto answer = qa::open_envelope(key, "answer", *answer_body);
  if (!answer) {
    shared.out.event("error", {{"message", "the answer's tag does not verify"}});
    return 2;
  }
  if (auto applied = (*console)->apply_answer(*answer); !applied) {
    return fail_with(applied.error());
  }
  shared.out.event("answer_applied");

  std::thread states([&] { read_states(**console, shared); });
  std::thread pictures([&] { read_pictures(**console, shared, options.each_picture); });
  std::thread control([&] { read_channel((*console)->control(), shared); });
  std::thread files([&] { read_channel((*console)->files(), shared); });
  for (std::string line; std::getline(std::cin, line);) {
    if (!run_command(line, **console, shared)) break;
  }
  shared.stop.store(true);
  (*console)->close();
  for (std::thread* thread : {&states, &pictures, &control, &files}) thread->join();
  shared.out.event("exit");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fputs(
        "usage: test-console --server URL --code CODE [--no-loopback] "
        "[--answer-wait SECONDS] [--offers N] [--wrong-mac] [--each-picture]\n"
        "       [--receive-latency MS] [--negotiated LABEL:STREAM]...\n",
        stderr);
    return 1;
  }
  Shared shared;
  return run(*options, shared);
}
