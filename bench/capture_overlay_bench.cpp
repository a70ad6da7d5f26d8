// From the area-capture hotkey (Alt+Shift+4 through XTest) to the first overlay frame on screen, under
// Xvfb at 1920 x 1080 and 3840 x 2160, with freezing off and on. The fake daemon answers at once, so the
// figures are our own cost; the same runs with the real daemon give the whole road. The first press finds the
// prewarmed overlay; the later ones reuse the pooled window, the last few only after the idle reclaim has run
// (5 s after the cycle ended). The frame is on screen when a pixel of the grey root turns darker (read by
// this process over its own X connection); the application's trace splits the time into dispatch (key to the
// intent on the main thread), freeze round trip (intent to the overlay's show: the freeze request and its
// answer, or just the opening when freezing is off), grab (the monitor read through MIT-SHM) and paint (the
// grabbed frame to the pixel on screen). The application's resident memory is read after each reclaim.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "process_stats.h"
#include "support/app_trace.h"
#include "support/fake_daemon.h"
#include "support/gui_sandbox.h"
#include "support/root_watch.h"
#include "support/xvfb_server.h"
#include "timing.h"
#include "xtest_keys.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

using bench::median;
using bench::ms;
using bench::steady_now;

// The `n`-th trace line (from 0) of `kind` whose detail starts with `detail`.
std::optional<std::chrono::nanoseconds> nth_trace(const std::filesystem::path& trace, std::string_view kind,
                                                  std::string_view detail, std::size_t n) {
  std::size_t seen = 0;
  for (const auto& line : test::read_app_trace(trace)) {
    if (line.kind == kind && line.detail.starts_with(detail) && seen++ == n) return line.at;
  }
  return std::nullopt;
}

struct Split {
  std::vector<double> total, dispatch, freeze, grab, paint;
};

std::size_t count_trace(const std::filesystem::path& trace, std::string_view kind, std::string_view detail) {
  const auto lines = test::read_app_trace(trace);
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const test::AppTraceLine& l) {
    return l.kind == kind && l.detail == detail;
  }));
}

constexpr std::size_t kRounds = 12;
constexpr std::size_t kReclaimedRounds = 3;  // the last ones

void BM_HotkeyToFirstOverlayFrame(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const bool freeze = state.range(2) != 0;
  const bool real_daemon = state.range(3) != 0;
  test::XvfbServer x(width, height);
  if (!x.ok()) {
    state.SkipWithError("no X server");
    return;
  }
  test::run_command({"xsetroot", "-solid", "#808080"}, x.env());
  test::GuiSandbox sandbox;
  std::filesystem::create_directories(sandbox.config_dir());
  std::ofstream(sandbox.config_dir() / "config.json")
      << R"({"onboarding":{"completed":true},"screenshot":{"freezeScreen":)" << (freeze ? "true" : "false")
      << "}}";
  test::SubprocessOptions options = sandbox.gui_options();
  for (const auto& [name, value] : x.env()) options.env[name] = value;
  options.env["QT_QPA_PLATFORM"] = "xcb";
  test::FakeDaemonScript script;
  script.method("freeze-screen.freeze", {.result = Json{{"frozen", true}}});
  script.method("*", {.result = Json::object()});
  if (!real_daemon) script.install(options, sandbox.root(), FAKE_DAEMON_PATH);
  test::Subprocess app({KESTROVA_BINARY}, options);
  if (!test::wait_for_trace(sandbox.app_trace(), "startup", "done")) {
    state.SkipWithError("the application did not start");
    return;
  }
  std::this_thread::sleep_for(1s);  // the prewarmed overlay and the daemon's start settle

  bench::XTestKeys keys(x.display());
  test::RootWatch pixel(x.display());
  const int px = width - 3, py = height - 3;  // away from where an overlay draws hints
  const std::uint32_t grey = pixel.pixel(px, py);
  Split first, pooled, reclaimed;
  std::vector<double> idle_rss;  // the application's, after each reclaim
  std::size_t round = 0;
  for (auto _ : state) {
    const bool after_reclaim = round >= kRounds - kReclaimedRounds;
    if (after_reclaim) {
      const std::size_t wanted = round - (kRounds - kReclaimedRounds) + 1;
      const auto deadline = steady_now() + 20s;
      while (count_trace(sandbox.app_trace(), "idle", "reclaim") < wanted && steady_now() < deadline)
        std::this_thread::sleep_for(50ms);
      std::this_thread::sleep_for(100ms);
      idle_rss.push_back(bench::rss_mib(app.pid()));
    }
    const auto sent = keys.press({0xffe9, 0xffe1, 0x34});  // Alt+Shift+4
    const auto on_screen = pixel.wait(px, py, grey, false, 10s);
    if (!on_screen) {
      state.SkipWithError("no overlay frame reached the screen");
      break;
    }
    std::optional<std::chrono::nanoseconds> dispatch, shown, grabbed;
    for (int tries = 0; tries < 200 && !grabbed; ++tries) {
      dispatch = nth_trace(sandbox.app_trace(), "dispatch", "capture-area", round);
      shown = nth_trace(sandbox.app_trace(), "overlay", "show", round);
      grabbed = nth_trace(sandbox.app_trace(), "overlay", "grabbed", round);
      if (!grabbed) std::this_thread::sleep_for(5ms);
    }
    if (!dispatch || !shown || !grabbed) {
      state.SkipWithError("the trace lacks the overlay's lines");
      break;
    }
    Split& into = round == 0 ? first : after_reclaim ? reclaimed : pooled;
    into.total.push_back(ms(*on_screen - sent));
    into.dispatch.push_back(ms(*dispatch - sent));
    into.freeze.push_back(ms(*shown - *dispatch));
    into.grab.push_back(ms(*grabbed - *shown));
    into.paint.push_back(ms(*on_screen - *grabbed));
    ++round;
    (void)keys.press({0xff1b});  // Escape ends the cycle
    if (!pixel.wait(px, py, grey, true, 10s)) {
      state.SkipWithError("the overlay stayed on screen");
      break;
    }
    std::this_thread::sleep_for(150ms);
  }
  auto report = [&](const char* name, const Split& split) {
    state.counters[std::string(name) + "_total_ms"] = median(split.total);
    state.counters[std::string(name) + "_dispatch_ms"] = median(split.dispatch);
    state.counters[std::string(name) + "_freeze_rt_ms"] = median(split.freeze);
    state.counters[std::string(name) + "_grab_ms"] = median(split.grab);
    state.counters[std::string(name) + "_paint_ms"] = median(split.paint);
  };
  report("first", first);
  report("pooled", pooled);
  report("reclaimed", reclaimed);
  state.counters["reclaimed_idle_rss_mib"] = median(idle_rss);
  state.counters["reclaims_seen"] = static_cast<double>(count_trace(sandbox.app_trace(), "idle", "reclaim"));
  ::kill(app.pid(), SIGTERM);
  (void)app.wait(20s);
}
BENCHMARK(BM_HotkeyToFirstOverlayFrame)
    ->ArgNames({"w", "h", "freeze", "real_daemon"})
    ->Args({1920, 1080, 0, 0})
    ->Args({1920, 1080, 1, 0})
    ->Args({3840, 2160, 0, 0})
    ->Args({3840, 2160, 1, 0})
    ->Args({1920, 1080, 0, 1})
    ->Args({1920, 1080, 1, 1})
    ->Args({3840, 2160, 0, 1})
    ->Args({3840, 2160, 1, 1})
    ->Iterations(kRounds)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova
