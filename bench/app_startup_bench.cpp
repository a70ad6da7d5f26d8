// The resident application: time from the start of the process to its event loop running and to the end
// of start-up (both from its trace), with the binary in the page cache; then, left alone, its resident
// memory and the CPU ticks it and its daemon child use over an idle minute (KESTROVA_IDLE_SECONDS
// shortens it).

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "process_stats.h"
#include "support/app_trace.h"
#include "support/gui_sandbox.h"

namespace kestrova {
namespace {

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double ms_between(std::chrono::nanoseconds from, std::chrono::nanoseconds to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::chrono::nanoseconds steady_now() {
  return std::chrono::steady_clock::now().time_since_epoch();
}

void BM_StartToEventLoop(benchmark::State& state) {
  std::vector<double> to_loop, to_done;
  for (auto _ : state) {
    test::GuiSandbox sandbox;
    const auto started = steady_now();
    test::Subprocess app({KESTROVA_BINARY}, sandbox.gui_options());
    auto loop = test::wait_for_trace(sandbox.app_trace(), "startup", "event-loop");
    auto done = test::wait_for_trace(sandbox.app_trace(), "startup", "done");
    if (!loop || !done) {
      state.SkipWithError("no start-up trace");
      break;
    }
    to_loop.push_back(ms_between(started, loop->at));
    to_done.push_back(ms_between(started, done->at));
    ::kill(app.pid(), SIGTERM);
    (void)app.wait(std::chrono::seconds(20));
  }
  state.counters["event_loop_ms"] = median(to_loop);
  state.counters["startup_done_ms"] = median(to_done);
}
BENCHMARK(BM_StartToEventLoop)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_IdleAfterStart(benchmark::State& state) {
  const char* seconds_env = std::getenv("KESTROVA_IDLE_SECONDS");
  const int idle_seconds = seconds_env ? std::atoi(seconds_env) : 60;
  for (auto _ : state) {
    test::GuiSandbox sandbox;
    test::Subprocess app({KESTROVA_BINARY}, sandbox.gui_options());
    if (!test::wait_for_trace(sandbox.app_trace(), "startup", "done")) {
      state.SkipWithError("no start-up trace");
      break;
    }
    const pid_t daemon = bench::child_process(app.pid()).value_or(-1);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the daemon's ready and prewarm settle
    const long app_before = bench::cpu_ticks(app.pid()), daemon_before = bench::cpu_ticks(daemon);
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    state.counters["app_rss_mb"] = bench::rss_mib(app.pid());
    state.counters["daemon_rss_mb"] = bench::rss_mib(daemon);
    state.counters["app_idle_ticks"] = static_cast<double>(bench::cpu_ticks(app.pid()) - app_before);
    state.counters["daemon_idle_ticks"] = static_cast<double>(bench::cpu_ticks(daemon) - daemon_before);
    state.counters["ticks_per_s"] = static_cast<double>(::sysconf(_SC_CLK_TCK));
    ::kill(app.pid(), SIGTERM);
    (void)app.wait(std::chrono::seconds(20));
  }
}
BENCHMARK(BM_IdleAfterStart)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kestrova
