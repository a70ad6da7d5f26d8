// A pen stroke drawn with 120 Hz pointer input on a 4K capture holding 200 marks: Xvfb with openbox, the
// editor window at the size it opens with (the capture fitted), and XTest moving the pointer every 8.3 ms
// for 2 s along a wave across the picture, the button held.
//
// The canvas traces every frame it paints ("editor-paint {microseconds}"). Aims: paint 8 ms or less per
// frame, no dropped frame. A frame is dropped when a 60 Hz frame slot passes without a new picture while the
// pointer moves: a gap of n slots (16.7 ms each) between two paints drops n - 1 frames.
// Counters, over the strokes of the run: moves (sent per stroke), frames (painted per stroke), paint_p50_ms,
// paint_p95_ms, paint_max_ms, over_8ms (frames), dropped (frames), widest_gap_ms; and commit_paint_ms, the
// slowest paint of the frame after a release, where the stroke becomes a mark among the others; and
// after_release_max_ms, the slowest paint of any frame after a release, over 300 ms and until the stroke's
// raster, made aside, has landed and been painted; landed_ms, the longest from a release to that landing
// (as the event loop first sees it).
// Also a zoom step on the same editor (below).
// Build with the release preset; run build/release/bench/editor_stroke_bench.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/runtime/main_thread.h"
#include "app/windows/editor/editor_open.h"
#include "app/windows/editor/editor_window.h"
#include "app/windows/editor/stage/preview_raster.h"
#include "in_process_app.h"
#include "platform/thread/joinable_thread.h"
#include "support/app_trace.h"
#include "support/qt_app.h"
#include "support/subprocess.h"
#include "timing.h"
#include "two_hundred_marks.h"
#include "xtest_pointer.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench::ms;

constexpr auto kMoveEvery = std::chrono::nanoseconds(1'000'000'000 / 120);
constexpr int kMoves = 240;  // 2 s
constexpr double kFrameMs = 1000.0 / 60;

struct Frames {
  std::vector<double> paint_ms;
  double widest_gap_ms = 0;
  int dropped = 0;
};

// The canvas's frames painted in [from, to].
Frames read_frames(const fs::path& trace, std::chrono::nanoseconds from, std::chrono::nanoseconds to) {
  Frames out;
  std::chrono::nanoseconds last = from;
  for (const test::AppTraceLine& line : test::read_app_trace(trace)) {
    if (line.kind != "editor-paint" || line.at < from || line.at > to) continue;
    out.paint_ms.push_back(std::strtod(line.detail.c_str(), nullptr) / 1000);
    const double gap = ms(line.at - last);
    out.widest_gap_ms = std::max(out.widest_gap_ms, gap);
    out.dropped += std::max(0, static_cast<int>(gap / kFrameMs) - 1);
    last = line.at;
  }
  return out;
}

// The editor on a 4K capture with 200 marks, shown and placed; null after reporting why not.
EditorWindow* open_busy_4k_editor(bench::InProcessApp& world, benchmark::State& state) {
  if (!world.ok()) {
    state.SkipWithError("no X server or window manager");
    return nullptr;
  }
  const fs::path shot = world.folder() / "4k.png";
  if (test::run_command({"convert", "-size", "3840x2160", "gradient:#3366cc-#cc6633", "-swirl", "90",
                         "PNG32:" + shot.string()})
          .exit_code != 0) {
    state.SkipWithError("no 4K picture");
    return nullptr;
  }
  PersistedEditorState document;
  document.annotations = bench::two_hundred_marks();
  EditorWindow* window = EditorWindow::open(world.context, shot.string(),
                                            decode_image_for_display(shot.string()), std::move(document));
  if (window == nullptr ||
      !test::pump_until([&] { return window->isVisible() && window->image_bounds().has_value(); }, 30s)) {
    state.SkipWithError("the editor did not show");
    return nullptr;
  }
  test::pump_until([] { return false; }, 1s);  // placed by the manager, first frames shown
  return window;
}

void BM_PenStroke120HzOn4kWith200Marks(benchmark::State& state) {
  bench::InProcessApp world;
  EditorWindow* window = open_busy_4k_editor(world, state);
  if (window == nullptr) return;
  const test::XvfbServer& x = world.x();
  const fs::path& trace = world.trace();
  window->view().set_tool(EditorTool::Pen);

  bench::XTestPointer pointer(x.display());
  std::vector<double> paint_ms;
  double widest_gap_ms = 0, commit_ms = 0, after_release_ms = 0, landed_ms = 0;
  int dropped = 0, frames = 0;
  for (auto _ : state) {
    // A wave over the middle of the picture as it lies on screen.
    const QRectF box = *window->image_bounds();
    const QPoint origin = window->mapToGlobal(box.topLeft().toPoint());
    auto at = [&](int i) {
      const double t = static_cast<double>(i) / kMoves;
      return QPoint(origin.x() + static_cast<int>(box.width() * (0.15 + 0.7 * t)),
                    origin.y() + static_cast<int>(box.height() * (0.5 + 0.3 * std::sin(t * 12))));
    };
    pointer.move(at(0).x(), at(0).y());
    test::pump_until([] { return false; }, 100ms);
    const auto deferred = ui_preview_caches().counters().groups_deferred;
    pointer.press();
    const auto started = bench::steady_now();
    auto mover = platform::start_joinable_thread("stroke-pointer", [&](std::stop_token) {
      bench::XTestPointer hand(x.display());
      const auto begin = std::chrono::steady_clock::now();
      for (int i = 1; i <= kMoves; ++i) {
        std::this_thread::sleep_until(begin + kMoveEvery * i);
        hand.move(at(i).x(), at(i).y());
      }
    });
    if (!mover) {
      state.SkipWithError("no pointer thread");
      return;
    }
    test::pump_until([&] { return bench::steady_now() - started > kMoveEvery * kMoves + 20ms; }, 30s);
    mover->join();
    const auto ended = bench::steady_now();
    pointer.release();
    const auto released = bench::steady_now();
    // 300 ms, and on until the stroke's raster made aside has landed and its frame is painted.
    std::optional<std::chrono::nanoseconds> landed;
    test::pump_until(
        [&] {
          const auto now = bench::steady_now();
          const PreviewRasterCaches& caches = ui_preview_caches();
          if (!landed && caches.counters().groups_deferred > deferred && caches.pending_count() == 0)
            landed = now;
          return landed && now - released > 300ms && now - *landed > 50ms;
        },
        10s);
    if (landed) landed_ms = std::max(landed_ms, ms(*landed - released));

    const Frames f = read_frames(trace, started, ended);
    if (const Frames after = read_frames(trace, released, bench::steady_now()); !after.paint_ms.empty()) {
      commit_ms = std::max(commit_ms, after.paint_ms.front());
      after_release_ms =
          std::max(after_release_ms, *std::max_element(after.paint_ms.begin(), after.paint_ms.end()));
    }
    paint_ms.insert(paint_ms.end(), f.paint_ms.begin(), f.paint_ms.end());
    frames += static_cast<int>(f.paint_ms.size());
    dropped += f.dropped;
    widest_gap_ms = std::max(widest_gap_ms, f.widest_gap_ms);
  }
  std::sort(paint_ms.begin(), paint_ms.end());
  const auto strokes = static_cast<double>(state.iterations());
  auto at_rank = [&](double q) {
    return paint_ms.empty()
               ? 0.0
               : paint_ms[std::min(paint_ms.size() - 1, static_cast<std::size_t>(paint_ms.size() * q))];
  };
  state.counters["moves"] = kMoves;
  state.counters["frames"] = frames / strokes;
  state.counters["paint_p50_ms"] = at_rank(0.5);
  state.counters["paint_p95_ms"] = at_rank(0.95);
  state.counters["paint_max_ms"] = paint_ms.empty() ? 0 : paint_ms.back();
  state.counters["over_8ms"] =
      static_cast<double>(std::count_if(paint_ms.begin(), paint_ms.end(), [](double v) { return v > 8; }));
  state.counters["dropped"] = dropped;
  state.counters["widest_gap_ms"] = widest_gap_ms;
  state.counters["commit_paint_ms"] = commit_ms;
  state.counters["after_release_max_ms"] = after_release_ms;
  state.counters["landed_ms"] = landed_ms;
  delete window;
  (void)wait_for_background_jobs(60s);
}
// One zoom step (0.1, to and fro between 30 % and 60 %) on the same editor: from the step to the end of the
// frame that shows it (step_ms), and that frame's paint (paint_ms). Aim: 16 ms or less. The steps come
// every 50 ms or so, a zoom gesture's pace; settled_paint_ms is the frame the canvas paints once the
// zoom has rested after the last step.
void BM_ZoomStep4kWith200Marks(benchmark::State& state) {
  bench::InProcessApp world;
  EditorWindow* window = open_busy_4k_editor(world, state);
  if (window == nullptr) return;
  window->set_zoom(0.3F);
  test::pump_until([] { return false; }, 300ms);
  auto paints = [&] {
    std::vector<test::AppTraceLine> out;
    for (auto& line : test::read_app_trace(world.trace()))
      if (line.kind == "editor-paint") out.push_back(std::move(line));
    return out;
  };
  std::vector<double> step_ms, paint_ms;
  float step = 0.1F;
  for (auto _ : state) {
    if (window->view().zoom() + step > 0.65F || window->view().zoom() + step < 0.25F) step = -step;
    const std::size_t before = paints().size();
    const auto asked = bench::steady_now();
    window->set_zoom(window->view().zoom() + step);
    std::vector<test::AppTraceLine> after;
    test::pump_until([&] { return (after = paints()).size() > before; }, 10s);
    if (after.size() <= before) {
      state.SkipWithError("no frame after the step");
      break;
    }
    step_ms.push_back(ms(after[before].at - asked));
    paint_ms.push_back(std::strtod(after[before].detail.c_str(), nullptr) / 1000);
    test::pump_until([] { return false; }, 50ms);
  }
  const std::size_t last_step = paints().size();
  test::pump_until([] { return false; }, 500ms);
  if (const auto rested = paints(); rested.size() > last_step)
    state.counters["settled_paint_ms"] = std::strtod(rested.back().detail.c_str(), nullptr) / 1000;
  std::sort(step_ms.begin(), step_ms.end());
  std::sort(paint_ms.begin(), paint_ms.end());
  auto p95 = [](const std::vector<double>& v) { return v[std::min(v.size() - 1, v.size() * 95 / 100)]; };
  if (!step_ms.empty()) {
    state.counters["step_p50_ms"] = step_ms[step_ms.size() / 2];
    state.counters["step_max_ms"] = step_ms.back();
    state.counters["paint_p50_ms"] = paint_ms[paint_ms.size() / 2];
    state.counters["paint_p95_ms"] = p95(paint_ms);
    state.counters["paint_max_ms"] = paint_ms.back();
  }
  delete window;
  (void)wait_for_background_jobs(60s);
}
BENCHMARK(BM_ZoomStep4kWith200Marks)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_PenStroke120HzOn4kWith200Marks)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kestrova
