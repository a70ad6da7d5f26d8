// The daemon client against the real daemon: ping round trips one at a time and from 16 callers, and
// a 10 MB request line read and answered.

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/daemon/daemon_client.h"

namespace kestrova {
namespace {

// One daemon for the whole run, shut down when the program ends.
struct Daemon {
  Daemon() : client(DaemonClient::create(DaemonCommand{KESTROVA_BINARY, {"--daemon"}})) {
    // No benchmark state exists here to take an error, so a daemon that cannot start ends the
    // program.
    if (auto started = client->spawn(); !started) std::abort();
  }
  ~Daemon() { client->shutdown(); }
  std::shared_ptr<DaemonClient> client;
};

// The static is built on the first call, and C++ makes callers that arrive meanwhile wait, so the
// sixteen threads still get one daemon. Each benchmark calls this before its loop, which keeps the
// spawn out of the timings.
DaemonClient& daemon_client() {
  static Daemon daemon;
  return *daemon.client;
}

void ping_or_fail(benchmark::State& state, DaemonClient& client) {
  if (auto r = client.request("system", "ping"); !r) state.SkipWithError(r.error().display().c_str());
}

void BM_PingRoundTrip(benchmark::State& state) {
  DaemonClient& client = daemon_client();
  std::vector<double> micros;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    ping_or_fail(state, client);
    // The clock is read before push_back runs, so growing the vector is not part of the sample.
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["median_us"] = micros[micros.size() / 2];
    // With 20000 sorted samples this is index 19800, leaving 199 above it.
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}
BENCHMARK(BM_PingRoundTrip)->Iterations(20000)->Unit(benchmark::kMicrosecond);

void BM_PingSixteenCallers(benchmark::State& state) {
  DaemonClient& client = daemon_client();
  for (auto _ : state) ping_or_fail(state, client);
  // Each thread reports its own iterations and the library adds them up.
  state.SetItemsProcessed(state.iterations());
}
// Callers mostly wait for answers, so the rate is taken from wall time, not CPU time.
BENCHMARK(BM_PingSixteenCallers)->Threads(16)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_TenMegabyteRequestLine(benchmark::State& state) {
  DaemonClient& client = daemon_client();
  const Json params{{"blob", std::string(10 * 1024 * 1024, 'x')}};
  for (auto _ : state) {
    if (auto r = client.request("system", "ping", params); !r)
      state.SkipWithError(r.error().display().c_str());
  }
  // Counts the blob alone, 10485760 bytes a request, without the JSON around it.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(10 * 1024 * 1024));
}
BENCHMARK(BM_TenMegabyteRequestLine)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova
