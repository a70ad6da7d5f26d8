// A fresh daemon: time from spawn to its "system:ready" line, without a display and under a private Xvfb,
// and from spawn to the answer of a capture-area of the whole screen to PNG sent at once (the request waits
// in the pipe), medians of KESTROVA_START_RUNS runs (15). Each quiet and under load: busy processes, one per
// core unless KESTROVA_BENCH_LOAD says how many, started before the runs and ended by their PIDs after.
// The ready time's 95th percentile too.
// KESTROVA_DAEMON_BINARY runs another build's executable (its daemon module beside it) for comparison.
// Build with the release preset; run build/release/bench/daemon_start_bench.

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "process_stats.h"
#include "support/subprocess.h"
#include "support/xvfb_server.h"
#include "timing.h"

namespace kestrova {
namespace {

using test::Subprocess;
using test::SubprocessOptions;
using test::XvfbServer;

constexpr int kWidth = 1920, kHeight = 1080;

std::string daemon_binary() {
  const char* other = std::getenv("KESTROVA_DAEMON_BINARY");
  return other && *other ? other : KESTROVA_BINARY;
}

// Busy processes that spin until they are killed, by PID, when this goes.
class Load {
 public:
  explicit Load(bool on) {
    if (!on) return;
    const int count =
        bench::env_int("KESTROVA_BENCH_LOAD", static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN)));
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~Load() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;

 private:
  std::vector<pid_t> pids_;
};

SubprocessOptions daemon_options(const XvfbServer* x) {
  SubprocessOptions o;
  if (x)
    o.env = x->env();
  else
    o.env["DISPLAY"] = std::nullopt;
  o.env["QT_QPA_PLATFORM"] = std::nullopt;
  o.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";  // no autolaunched bus
  return o;
}

void finish(Subprocess& daemon) {
  daemon.close_stdin();
  (void)daemon.wait(std::chrono::seconds(30));
}

int runs() {
  return bench::env_int("KESTROVA_START_RUNS", 15);
}

// range(0): 1 under Xvfb, 0 without a display; range(1): 1 under load.
void BM_SpawnToReady(benchmark::State& state) {
  std::unique_ptr<XvfbServer> x;
  if (state.range(0)) {
    x = std::make_unique<XvfbServer>(kWidth, kHeight);
    if (!x->ok()) return state.SkipWithError("no Xvfb");
  }
  const SubprocessOptions options = daemon_options(x.get());
  for (auto _ : state) {
    Load load(state.range(1) != 0);
    std::vector<double> ready;
    for (int i = 0; i < runs(); ++i) {
      const auto spawned = bench::steady_now();
      Subprocess daemon({daemon_binary(), "--daemon"}, options);
      auto line = daemon.read_line(std::chrono::seconds(60));
      if (!line || line->find("system:ready") == std::string::npos)
        return state.SkipWithError("no ready line");
      ready.push_back(bench::ms(bench::steady_now() - spawned));
      finish(daemon);
    }
    state.counters["ready_median_ms"] = bench::median(ready);
    state.counters["ready_p95_ms"] = bench::percentile(ready, 0.95);
  }
}
BENCHMARK(BM_SpawnToReady)
    ->ArgNames({"xvfb", "load"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// range(0): 1 under load.
void BM_SpawnToFirstCapture(benchmark::State& state) {
  XvfbServer x(kWidth, kHeight);
  if (!x.ok()) return state.SkipWithError("no Xvfb");
  const SubprocessOptions options = daemon_options(&x);
  std::string dir_name = (std::filesystem::temp_directory_path() / "kestrova-start-XXXXXX").string();
  if (!::mkdtemp(dir_name.data())) return state.SkipWithError("no temporary folder");
  const std::filesystem::path dir = dir_name;
  const nlohmann::json request{
      {"id", "1"},
      {"module", "screenshot"},
      {"method", "capture-area"},
      {"params",
       {{"x", 0}, {"y", 0}, {"width", kWidth}, {"height", kHeight}, {"path", (dir / "first.png").string()}}}};
  for (auto _ : state) {
    Load load(state.range(0) != 0);
    std::vector<double> ready, captured;
    for (int i = 0; i < runs(); ++i) {
      const auto spawned = bench::steady_now();
      Subprocess daemon({daemon_binary(), "--daemon"}, options);
      daemon.write(request.dump() + "\n");
      for (;;) {
        auto line = daemon.read_line(std::chrono::seconds(60));
        if (!line) return state.SkipWithError("no answer");
        const auto j = nlohmann::json::parse(*line);
        if (j.value("event", "") == "system:ready") ready.push_back(bench::ms(bench::steady_now() - spawned));
        if (!j.contains("id")) continue;
        if (j.value("success", false) != true) return state.SkipWithError(j.dump().c_str());
        captured.push_back(bench::ms(bench::steady_now() - spawned));
        break;
      }
      finish(daemon);
    }
    state.counters["ready_median_ms"] = bench::median(ready);
    state.counters["capture_median_ms"] = bench::median(captured);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SpawnToFirstCapture)
    ->ArgNames({"load"})
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova
