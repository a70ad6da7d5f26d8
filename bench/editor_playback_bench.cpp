// Playback in the real video editor window: Xvfb with openbox, the editor on a 12 s 1080p60 recording with
// its preview area at 1280 x 720, and 10 s of playback from 0, three times.
//
// The application's trace says when each preview frame was first painted ("preview-frame {time}", the
// output time it shows). Tick k of playback comes k frame periods after play was pressed and shows the
// frame of time k / 60; it counts as painted when a frame of its time was painted before tick k + 1 came.
// Aim: none of the 600 ticks dropped. Counters (per run): due (600), painted, dropped, level (the
// governor's quality level when the run ends: 3 full size, 0 the smallest). The first dropped ticks are
// printed with what was painted instead. Also open_to_painted_ms: from `VideoEditorWindow::open` to the
// first frame painted (aim: 500 ms or less).
// Build with the release preset and pin it, with its X server, to two cores:
//   taskset -c 0,1 build/release/bench/editor_playback_bench
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <QApplication>

#include "app/runtime/main_thread.h"
#include "app/windows/video_editor/video_editor_window.h"
#include "in_process_app.h"
#include "run_loop.h"
#include "support/app_trace.h"
#include "support/media_fixtures.h"
#include "support/qt_app.h"
#include "support/subprocess.h"
#include "timing.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRate = 60;
constexpr int kTicks = 600;  // 10 s

// Made once per process; on two loaded cores the encode outlasts the fixtures' one-minute limit.
const fs::path& recording_1080p60() {
  static const fs::path path = [] {
    const fs::path file = test::media_fixture_dir() / "bench-1080p60.mov";
    test::Subprocess ffmpeg({test::find_program("ffmpeg"), "-nostdin", "-v", "error", "-y", "-f", "lavfi",
                             "-i", "testsrc2=size=1920x1080:rate=60:duration=12", "-pix_fmt", "yuv420p",
                             "-c:v", "libx264", "-preset", "veryfast", "-g", "120", file.string()},
                            {});
    ffmpeg.close_stdin();
    (void)ffmpeg.wait(std::chrono::minutes(10));
    return file;
  }();
  return path;
}

struct Ticks {
  int painted = 0;
  std::vector<std::string> dropped;  // the first few, with what was painted in their place
};

// Tick k is due at `played` + k periods; its frame must be painted before the next one is due.
Ticks read_ticks(const fs::path& trace, std::chrono::nanoseconds played) {
  const auto period = std::chrono::nanoseconds(1'000'000'000 / kRate);
  std::map<std::int64_t, std::chrono::nanoseconds> first_paint;  // by tick, the first paint of its frame
  std::vector<std::pair<std::chrono::nanoseconds, std::int64_t>> paints;
  for (const test::AppTraceLine& line : test::read_app_trace(trace)) {
    if (line.kind != "preview-frame" || line.at < played) continue;
    // The trace prints whole microseconds: a frame time a hair before k / 60 (a tick period in whole
    // nanoseconds) may print below it, so a thousandth of a tick still counts as tick k.
    const auto tick = static_cast<std::int64_t>(std::floor(std::stod(line.detail) * kRate + 1e-3));
    first_paint.try_emplace(tick, line.at);
    paints.emplace_back(line.at - played, tick);
  }
  Ticks out;
  for (std::int64_t k = 1; k <= kTicks; ++k) {
    const auto found = first_paint.find(k);
    if (found != first_paint.end() && found->second < played + (k + 1) * period) {
      ++out.painted;
      continue;
    }
    if (out.dropped.size() >= 8) continue;
    // What the preview showed when tick k + 1 came.
    std::int64_t shown = -1;
    for (const auto& [at, tick] : paints) {
      if (at < (k + 1) * period) shown = tick;
    }
    out.dropped.push_back(found == first_paint.end()
                              ? fmt::format("tick {}: never painted, tick {} on show", k, shown)
                              : fmt::format("tick {}: painted {:.1f} ms after it was due", k,
                                            bench::ms(found->second - played - k * period)));
  }
  return out;
}

void BM_EditorPlayback1080p60(benchmark::State& state) {
  bench::InProcessApp world;
  if (!world.ok()) {
    state.SkipWithError("no X server or window manager");
    return;
  }
  AppContext& context = world.context;
  const fs::path folder = world.folder() / "playback.kestrova";
  fs::create_directories(folder);
  fs::copy_file(recording_1080p60(), folder / "recording.mov");
  const auto opened = bench::steady_now();
  VideoEditorWindow* window = VideoEditorWindow::open(context, folder);
  if (window == nullptr) {
    state.SkipWithError("the project did not open");
    return;
  }
  window->show();
  if (!bench::run_loop_until([&] { return window->isVisible() && window->preview_image() != nullptr; },
                             60s)) {
    state.SkipWithError("no frame was shown");
    return;
  }
  bench::run_loop_for(100ms);
  // Open to the first frame painted, once per process (the media module loads on the way).
  for (const test::AppTraceLine& line : test::read_app_trace(world.trace())) {
    if (line.kind != "preview-frame") continue;
    state.counters["open_to_painted_ms"] = bench::ms(line.at - opened);
    break;
  }
  // The preview's drawing area (its widget less a 16 px margin) at 1280 x 720.
  auto* preview = window->findChild<QWidget*>("video-editor-preview");
  for (int i = 0; i < 3 && preview != nullptr; ++i) {
    window->resize(window->width() + 1312 - preview->width(), window->height() + 752 - preview->height());
    bench::run_loop_for(300ms);
  }
  bench::run_loop_for(1s);  // placed by the manager, the frame at 0 shown

  double painted = 0, dropped = 0;
  for (auto _ : state) {
    window->seek(0);
    bench::run_loop_for(500ms);
    const auto played = bench::steady_now();
    window->toggle_playback();
    bench::run_loop_for(std::chrono::milliseconds(1000 * kTicks / kRate + 100));
    window->toggle_playback();
    bench::run_loop_for(300ms);
    const Ticks ticks = read_ticks(world.trace(), played);
    for (const std::string& line : ticks.dropped) fmt::print(stderr, "dropped {}\n", line);
    fmt::print(stderr, "run: painted {} of {}, level {}\n", ticks.painted, kTicks, window->preview_quality());
    painted += ticks.painted;
    dropped += kTicks - ticks.painted;
    state.counters["level"] = window->preview_quality();
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["due"] = kTicks;
  state.counters["painted"] = painted / runs;
  state.counters["dropped"] = dropped / runs;
  if (preview != nullptr) {
    state.counters["area_w"] = preview->width() - 32;
    state.counters["area_h"] = preview->height() - 32;
  }
  delete window;
  (void)wait_for_background_jobs(60s);
}
BENCHMARK(BM_EditorPlayback1080p60)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace kestrova
