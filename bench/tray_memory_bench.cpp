// What a tray tool holds at idle: the application with its daemon child against Flameshot's tray process
// (Debian's flameshot, run here only to be measured), each started alone under the same private Xvfb with
// openbox, a tray host and a session bus, past the first start (no welcome window), then left idle
// KESTROVA_IDLE_SECONDS (30) before its proportional (PSS) and resident (RSS) memory is read. Build with
// the release preset; run build/release/bench/tray_memory_bench.

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "process_stats.h"
#include "support/gui_sandbox.h"
#include "support/openbox.h"
#include "support/session_bus.h"
#include "support/subprocess.h"
#include "support/tray_host.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

void settle() {
  std::this_thread::sleep_for(std::chrono::seconds(bench::env_int("KESTROVA_IDLE_SECONDS", 30)));
}

void BM_TrayIdleMemory(benchmark::State& state) {
  test::XvfbServer x(1920, 1080);
  if (!x.ok()) return state.SkipWithError("no Xvfb");
  test::Openbox wm(x);
  if (!wm.ok()) return state.SkipWithError("no openbox");
  test::TrayHost tray(x);
  test::SessionBus bus;
  if (!bus.running()) return state.SkipWithError("no session bus");
  for (auto _ : state) {
    {
      test::GuiSandbox sandbox;
      // Past the first start: the welcome is done, so nothing but the tray is open.
      std::filesystem::create_directories(sandbox.config_dir());
      std::ofstream(sandbox.config_dir() / "config.json") << R"({"onboarding": {"completed": true}})";
      test::SubprocessOptions options = sandbox.gui_options();
      for (auto& [key, value] : x.env()) options.env[key] = value;
      options.env["QT_QPA_PLATFORM"] = std::nullopt;
      options.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
      test::Subprocess app({KESTROVA_BINARY}, options);
      // Start-up ends well within the idle wait; its trace is not waited for, as that takes an inotify
      // instance, which a shared machine may have run out of.
      const auto daemon = bench::child_process(app.pid(), "kestrova");
      if (!daemon) return state.SkipWithError("no daemon child");
      settle();
      const double app_pss = bench::rollup_mib(app.pid(), "Pss:"),
                   daemon_pss = bench::rollup_mib(*daemon, "Pss:");
      state.counters["app_pss_mib"] = app_pss;
      state.counters["daemon_pss_mib"] = daemon_pss;
      state.counters["kestrova_pss_mib"] = app_pss + daemon_pss;
      state.counters["kestrova_rss_mib"] =
          bench::rollup_mib(app.pid(), "Rss:") + bench::rollup_mib(*daemon, "Rss:");
      ::kill(app.pid(), SIGTERM);
      (void)app.wait(std::chrono::seconds(20));
    }
    {
      test::GuiSandbox sandbox;
      test::SubprocessOptions options;
      for (auto& [key, value] : x.env()) options.env[key] = value;
      options.env["QT_QPA_PLATFORM"] = std::nullopt;
      options.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
      options.env["HOME"] = sandbox.root().string();
      options.env["XDG_CONFIG_HOME"] = (sandbox.root() / "xdg-config").string();
      options.env["XDG_RUNTIME_DIR"] = sandbox.xdg_runtime_dir().string();
      // The spawn takes a path, not a name to look up.
      const auto program = test::find_program("flameshot");
      if (program == "flameshot") return state.SkipWithError("no flameshot installed");
      test::Subprocess flameshot({program}, options);
      settle();
      const double pss = bench::rollup_mib(flameshot.pid(), "Pss:");
      if (pss == 0) return state.SkipWithError("flameshot did not stay up");
      state.counters["flameshot_pss_mib"] = pss;
      state.counters["flameshot_rss_mib"] = bench::rollup_mib(flameshot.pid(), "Rss:");
      state.counters["pss_ratio"] = state.counters["kestrova_pss_mib"] / pss;
      ::kill(flameshot.pid(), SIGTERM);
      (void)flameshot.wait(std::chrono::seconds(20));
    }
  }
}
BENCHMARK(BM_TrayIdleMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace kestrova
