// Decoding cost of the two hot replies: a "poll" reply of 200 relayed offers (SDP bodies of
// 3-6 KB, as a browser sends them) and the remote-control commands of the "control" channel.
// nlohmann's parse of the same text is measured beside them as the peer figure. A "register"
// reply carrying that poll reply as a member it does not know measures skipping, which checks
// syntax only.

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json_writer.h"
#include "input/command.h"
#include "signal/records.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// 200 messages whose bodies are offer envelopes cut from a recorded browser offer at a line
// end between 3 and 6 KB.
std::string poll_reply() {
  const std::string sdp = read_file(QA_TEST_DATA "/browser-offer-full.sdp");
  qa::Json messages = qa::Json::array();
  for (int i = 0; i < 200; ++i) {
    const size_t want = 3000 + static_cast<size_t>(i * 37 % 3000);
    size_t cut = sdp.find("\r\n", std::min(want, sdp.size()));
    cut = cut == std::string::npos ? sdp.size() : cut + 2;
    const qa::Json envelope = {
        {"kind", "offer"}, {"sdp", sdp.substr(0, cut)}, {"mac", std::string(64, 'a')}};
    messages.push_back({{"id", 1000 + i}, {"body", qa::to_compact_json(envelope)}});
  }
  return qa::to_compact_json({{"messages", messages}});
}

const std::string& reply() {
  static const std::string text = poll_reply();
  return text;
}

void BM_PolledFromJson(benchmark::State& state) {
  const std::string& text = reply();
  for (auto _ : state) {
    auto polled = qa::Polled::from_json(text);
    if (!polled || polled->messages.size() != 200) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(polled);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["reply_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_PolledFromJson);

void BM_PolledPeerNlohmannParse(benchmark::State& state) {
  const std::string& text = reply();
  for (auto _ : state) {
    auto parsed = qa::Json::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PolledPeerNlohmannParse);

const std::string& register_reply_with_unknown_member() {
  static const std::string text =
      R"({"session":"s","code":"c","token":"t","machine_token":"m","extra":)" + reply() + "}";
  return text;
}

void BM_RegisteredSkipsUnknownMember(benchmark::State& state) {
  const std::string& text = register_reply_with_unknown_member();
  for (auto _ : state) {
    auto registered = qa::Registered::from_json(text);
    if (!registered) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(registered);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RegisteredSkipsUnknownMember);

const std::vector<std::string>& commands() {
  static const std::vector<std::string> texts = {
      R"({"t":"move","x":0.4903125,"y":0.25037037037037035})",
      R"(["move",0.4903125,0.25037037037037035])",
      R"({"t":"button","button":"left","down":true})",
      R"({"t":"scroll","dx":0,"dy":-3})",
      R"(["key","return",false])",
      R"({"t":"text","text":"Bonjour, voici le mot de passe : é€"})",
  };
  return texts;
}

void BM_CommandFromJson(benchmark::State& state) {
  const std::string& text = commands()[static_cast<size_t>(state.range(0))];
  state.SetLabel(text);
  for (auto _ : state) {
    auto command = qa::Command::from_json(text);
    if (!command) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(command);
  }
}
BENCHMARK(BM_CommandFromJson)->DenseRange(0, 5);

void BM_CommandPeerNlohmannParse(benchmark::State& state) {
  const std::string& text = commands()[static_cast<size_t>(state.range(0))];
  state.SetLabel(text);
  for (auto _ : state) {
    auto parsed = qa::Json::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_CommandPeerNlohmannParse)->DenseRange(0, 5);

}  // namespace

BENCHMARK_MAIN();
