// The native shell under a real X server and a real XEmbed tray (trayer): cold start of the application
// to its icon embedded in the tray, with the binary in the page cache; a hotkey sent through XTest to its
// intent on the UI thread (the trace's "hotkey" line); then, left alone with tray and hotkeys live, the CPU
// ticks of the application over an idle minute (KESTROVA_IDLE_SECONDS shortens it) and its memory.

#include <algorithm>
#include <chrono>
#include <csignal>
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
#include "support/tray_host.h"
#include "support/xvfb_server.h"
#include "timing.h"
#include "xtest_keys.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

using bench::median;
using bench::ms;
using bench::steady_now;

test::SubprocessOptions app_options(const test::GuiSandbox& sandbox, const test::XvfbServer& x) {
  test::SubprocessOptions options = sandbox.gui_options();
  for (const auto& [name, value] : x.env()) options.env[name] = value;
  options.env["QT_QPA_PLATFORM"] = "xcb";
  options.env["XDG_CONFIG_HOME"] = (sandbox.root() / "xdg-config").string();
  return options;
}

void write_config(const test::GuiSandbox& sandbox, const std::string& json) {
  std::filesystem::create_directories(sandbox.config_dir());
  std::ofstream(sandbox.config_dir() / "config.json") << json;
}

void BM_ColdStartToTrayIcon(benchmark::State& state) {
  test::XvfbServer x(1024, 768);
  test::TrayHost tray(x);
  std::vector<double> to_icon, to_shown;
  for (auto _ : state) {
    test::GuiSandbox sandbox;
    write_config(sandbox, R"({"onboarding":{"completed":true}})");
    const auto started = steady_now();
    test::Subprocess app({KESTROVA_BINARY}, app_options(sandbox, x));
    std::optional<std::chrono::nanoseconds> embedded;
    while (!embedded && steady_now() - started < 20s) {
      if (test::embedded_icon(x)) embedded = steady_now();
    }
    auto shown = test::wait_for_trace(sandbox.app_trace(), "startup", "native-shell");
    if (!embedded || !shown) {
      state.SkipWithError("the icon never appeared in the tray");
      break;
    }
    to_icon.push_back(ms(*embedded - started));
    to_shown.push_back(ms(shown->at - started));
    ::kill(app.pid(), SIGTERM);
    (void)app.wait(20s);
    (void)test::wait_for_icon(x, false, 5s);
  }
  state.counters["icon_shown_ms"] = median(to_shown);    // the shell made the icon (trace)
  state.counters["icon_embedded_ms"] = median(to_icon);  // xwininfo found it in the panel
}
BENCHMARK(BM_ColdStartToTrayIcon)->Iterations(10)->Unit(benchmark::kMillisecond);

long status_kib(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + (key == "Pss:" ? "smaps_rollup" : "status"));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  }
  return -1;
}

void BM_HotkeyToIntentThenIdle(benchmark::State& state) {
  const char* seconds_env = std::getenv("KESTROVA_IDLE_SECONDS");
  const int idle_seconds = seconds_env ? std::atoi(seconds_env) : 60;
  test::XvfbServer x(1024, 768);
  test::TrayHost tray(x);
  test::GuiSandbox sandbox;
  // The history window is not built yet, so the intent only logs: nothing else competes for the loop.
  write_config(sandbox, R"({"onboarding":{"completed":true},"shortcuts":{"history":"ctrl+shift+h"}})");
  test::Subprocess app({KESTROVA_BINARY}, app_options(sandbox, x));
  if (!test::wait_for_trace(sandbox.app_trace(), "startup", "done") || !test::wait_for_icon(x, true)) {
    state.SkipWithError("the application did not start");
    return;
  }
  bench::XTestKeys keys(x.display());
  std::vector<double> latency;
  std::size_t seen = 0;
  for (auto _ : state) {
    const auto sent = keys.press_ctrl_shift(0x68);  // h
    std::optional<std::chrono::nanoseconds> at;
    while (!at && steady_now() - sent < 5s) {
      std::size_t n = 0;
      for (const auto& line : test::read_app_trace(sandbox.app_trace())) {
        if (line.kind == "hotkey" && ++n > seen) at = line.at;
      }
      if (!at) std::this_thread::sleep_for(200us);
    }
    if (!at) {
      state.SkipWithError("the hotkey never reached its intent");
      return;
    }
    ++seen;
    latency.push_back(ms(*at - sent));
    std::this_thread::sleep_for(50ms);
  }
  state.counters["hotkey_to_intent_ms"] = median(latency);
  state.counters["hotkey_max_ms"] = *std::max_element(latency.begin(), latency.end());

  std::this_thread::sleep_for(5s);  // the first update check and the daemon's ready settle
  const long before = bench::cpu_ticks(app.pid());
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  state.counters["app_idle_ticks"] = static_cast<double>(bench::cpu_ticks(app.pid()) - before);
  state.counters["ticks_per_s"] = static_cast<double>(::sysconf(_SC_CLK_TCK));
  state.counters["app_rss_mb"] = bench::rss_mib(app.pid());
  state.counters["app_pss_mb"] = static_cast<double>(status_kib(app.pid(), "Pss:")) / 1024.0;
  state.counters["app_anon_mb"] = static_cast<double>(status_kib(app.pid(), "RssAnon:")) / 1024.0;
  ::kill(app.pid(), SIGTERM);
  (void)app.wait(20s);
}
BENCHMARK(BM_HotkeyToIntentThenIdle)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova
