// Time of the session-key derivation that every registration pays on the agent thread, and of
// the tag check that every polled message pays.
#include <benchmark/benchmark.h>

#include "signal/auth.h"

namespace qa {
namespace {

void BM_DeriveSessionKey(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(derive_session_key("K7Q2", "session-0123456789abcdef"));
  }
}
BENCHMARK(BM_DeriveSessionKey)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_VerifyOffer(benchmark::State& state) {
  const SessionKey key = pbkdf2_hmac_sha256("K7Q2", "session", 1);
  const std::string sdp(static_cast<size_t>(state.range(0)), 'a');
  const std::string envelope = seal_envelope(key, "offer", sdp);
  for (auto _ : state) {
    benchmark::DoNotOptimize(open_envelope(key, "offer", envelope));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VerifyOffer)->Arg(4096)->Arg(65536)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qa
