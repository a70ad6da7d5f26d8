// A padding slider dragged on a 4K capture in the editor window, as the user sees it: Xvfb with openbox,
// the editor at the size it opens with, the wallpaper of the stage raster bench (gradient, blur, noise,
// shadow, window frame), and the padding raised by one every 16.7 ms for 3 s through the window's option
// events, as the sheet's slider sends them.
//
// Aim: 15 or more new compositions a second. Counters: shown_per_s (distinct stage rasters the canvas
// painted during the drag, per second), paints (frames painted during the drag), paint_p50_ms and
// paint_max_ms (those frames' paint times from the "editor-paint" trace), event_p50_ms and event_max_ms
// (the window's handling of each option event, before the repaint it asks for; aim for both together: an
// option change repaints within 16 ms), settle_ms (from the last step to the frame that shows the raster of
// the final padding).
//
// frame_p50_ms and frame_max_ms: the window's whole frames during the drag (every widget's paint and the
// flush).
//
// BM_SheetSlideOver4kStage: the wallpaper tool picked over the same stage, so the sheet slides in over
// 300 ms and the canvas refits beside it; then the select tool, so it slides out. Aim: 60 frames a second,
// every frame within 16 ms. Counters per slide: frames; the window's frame times (frame_p50_ms,
// frame_max_ms); the gaps between frames (gap_p50_ms, gap_max_ms, gaps_over_20ms: frames late by more
// than one); the canvas's share (canvas_p50_ms, canvas_max_ms).
// With KESTROVA_BENCH_GRABS set to a folder, the window is saved there mid-drag while it shows a raster made
// for an earlier padding, and after the drag (stage-drag-during.png, stage-drag-after.png); the document then
// holds one mark, a frame along the screenshot's edges.
// Build with the release preset; run build/release/bench/stage_drag_bench.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>

#include <benchmark/benchmark.h>

#include <QTimer>

#include "app/runtime/main_thread.h"
#include "app/windows/editor/editor_open.h"
#include "app/windows/editor/editor_window.h"
#include "app/windows/editor/wallpaper_sheet.h"
#include "in_process_app.h"
#include "support/app_trace.h"
#include "support/qt_app.h"
#include "support/subprocess.h"
#include "timing.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench::ms;

constexpr auto kStepEvery = std::chrono::nanoseconds(1'000'000'000 / 60);
constexpr int kSteps = 180;  // 3 s

WallpaperSettings stage_wallpaper() {
  WallpaperSettings s;
  s.gradient = GradientOption{"custom", {"#7f1d1d", "#dc2626", "#fca5a5"}, 135};
  s.background_blur = 100;
  s.noise = 30;
  s.padding = 80;
  s.shadow = 40;
  s.window_frame.style = "macos-dark";
  return s;
}

// Notes the stage raster of every frame the canvas paints.
class PaintedRasters : public QObject {
 public:
  explicit PaintedRasters(EditorWindow& window) : window_(window) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && counting) {
      const auto& raster = window_.view().canvas_snapshot().composite_raster;
      if (raster) ids.insert(raster->id);
      ++paints;
    }
    return false;
  }
  bool counting = false;
  std::set<std::uint64_t> ids;
  int paints = 0;

 private:
  EditorWindow& window_;
};

void grab(EditorWindow& window, const char* name) {
  if (const char* folder = std::getenv("KESTROVA_BENCH_GRABS"))
    window.grab().save(QString::fromStdString((fs::path(folder) / name).string()));
}

// Times each frame of the window that paints: the repaint Qt runs for an update request, every widget's
// paint and the flush to the X server. Installed on the application (for the paints) and on the window.
class WindowFrames : public QObject {
 public:
  explicit WindowFrames(QWidget& window) : window_(window) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!counting) return false;
    if (event->type() == QEvent::Paint) {
      painted = true;
      return false;
    }
    if (event->type() != QEvent::UpdateRequest || watched != &window_) return false;
    painted = false;
    const auto started = bench::steady_now();
    const bool handled = watched->event(event);
    if (painted) {
      at.push_back(started);
      took_ms.push_back(ms(bench::steady_now() - started));
    }
    return handled;
  }
  bool counting = false, painted = false;
  std::vector<std::chrono::nanoseconds> at;
  std::vector<double> took_ms;

 private:
  QWidget& window_;
};

bool exact_raster(EditorWindow& window) {
  const CanvasSnapshot& s = window.view().canvas_snapshot();
  return s.composite_raster.has_value() && !s.raster_wallpaper;
}

// The editor on a 4K capture with the stage wallpaper, its exact raster shown; null (the state skipped)
// when it cannot be had.
EditorWindow* open_4k_stage(bench::InProcessApp& world, benchmark::State& state) {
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
  document.wallpaper = stage_wallpaper();
  // For the grabs, a frame along the screenshot's edges: it must stay on them while a raster lags. (A mark
  // that large costs the canvas a rescaled copy whenever the screenshot moves, about doubling the paint.)
  if (std::getenv("KESTROVA_BENCH_GRABS") != nullptr)
    document.annotations.push_back(Annotation::Rectangle{"ann-1", 10, 10, 3820, 2140, "#FF3B30", 20, {}});
  EditorWindow* window = EditorWindow::open(world.context, shot.string(),
                                            decode_image_for_display(shot.string()), std::move(document));
  if (window == nullptr) {
    state.SkipWithError("the editor did not open");
    return nullptr;
  }
  if (!test::pump_until([&] { return window->isVisible() && exact_raster(*window); }, 60s)) {
    state.SkipWithError("the editor did not show its stage raster");
    delete window;
    return nullptr;
  }
  test::pump_until([] { return false; }, 1s);  // placed by the manager, first frames shown
  return window;
}

// The "editor-paint" trace's paint times (ms) between two instants.
std::vector<double> paint_times(const bench::InProcessApp& world, std::chrono::nanoseconds from,
                                std::chrono::nanoseconds to) {
  std::vector<double> out;
  for (const auto& line : test::read_app_trace(world.trace())) {
    if (line.kind == "editor-paint" && line.at >= from && line.at <= to)
      out.push_back(std::strtod(line.detail.c_str(), nullptr) / 1000);
  }
  return out;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1,
                         static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

void BM_PaddingDragOn4kStage(benchmark::State& state) {
  bench::InProcessApp world;
  EditorWindow* window = open_4k_stage(world, state);
  if (window == nullptr) return;
  auto exact = [&] { return exact_raster(*window); };
  QWidget* canvas = window->findChild<QWidget*>("editor-canvas");
  PaintedRasters painted(*window);
  canvas->installEventFilter(&painted);
  WindowFrames frames(*window);
  qApp->installEventFilter(&frames);

  double shown_per_s = 0, settle_ms = 0;
  int paints = 0;
  std::vector<double> paint_ms, event_ms;
  double padding = stage_wallpaper().padding;
  for (auto _ : state) {
    painted.ids.clear();
    painted.paints = 0;
    painted.counting = true;
    frames.counting = true;
    int step = 0;
    bool grabbed = false;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      padding += 1;
      const auto sent = bench::steady_now();
      window->handle_option_event(editor_event::SetPadding{padding});
      event_ms.push_back(ms(bench::steady_now() - sent));
      // The first frame past the middle that shows a raster made for an earlier padding.
      if (++step >= kSteps / 2 && !grabbed && window->view().canvas_snapshot().raster_wallpaper) {
        grab(*window, "stage-drag-during.png");
        grabbed = true;
      }
      if (step == kSteps) timer.stop();
    });
    const auto started = bench::steady_now();
    timer.start(std::chrono::duration_cast<std::chrono::milliseconds>(kStepEvery));
    test::pump_until([&] { return !timer.isActive(); }, 60s);
    const auto ended = bench::steady_now();
    painted.counting = false;
    frames.counting = false;
    shown_per_s += static_cast<double>(painted.ids.size()) / (ms(ended - started) / 1000);
    paints += painted.paints;
    for (double t : paint_times(world, started, ended)) paint_ms.push_back(t);
    test::pump_until(exact, 30s);
    test::pump_until([] { return false; }, 50ms);  // its frame painted
    settle_ms += ms(bench::steady_now() - ended) - 50;
    grab(*window, "stage-drag-after.png");
    padding = stage_wallpaper().padding;
    window->handle_option_event(editor_event::SetPadding{padding});
    test::pump_until(exact, 30s);
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["shown_per_s"] = shown_per_s / runs;
  state.counters["paints"] = paints / runs;
  state.counters["settle_ms"] = settle_ms / runs;
  state.counters["paint_p50_ms"] = percentile(paint_ms, 0.5);
  state.counters["paint_max_ms"] = percentile(paint_ms, 1);
  state.counters["event_p50_ms"] = percentile(event_ms, 0.5);
  state.counters["event_max_ms"] = percentile(event_ms, 1);
  state.counters["frame_p50_ms"] = percentile(frames.took_ms, 0.5);
  state.counters["frame_max_ms"] = percentile(frames.took_ms, 1);
  qApp->removeEventFilter(&frames);
  canvas->removeEventFilter(&painted);
  delete window;
  (void)wait_for_background_jobs(60s);
}
BENCHMARK(BM_PaddingDragOn4kStage)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SheetSlideOver4kStage(benchmark::State& state) {
  bench::InProcessApp world;
  EditorWindow* window = open_4k_stage(world, state);
  if (window == nullptr) return;
  WindowFrames frames(*window);
  qApp->installEventFilter(&frames);
  std::vector<double> gaps, frame_ms, paint_ms;
  int slides = 0;
  std::size_t frame_count = 0;
  for (auto _ : state) {
    for (const EditorTool tool : {EditorTool::Wallpaper, EditorTool::Select}) {
      frames.at.clear();
      frames.took_ms.clear();
      frames.counting = true;
      const auto started = bench::steady_now();
      window->handle_option_event(editor_event::SelectTool{tool});
      // The slide, and a frame's time past it for its last frame.
      test::pump_until([] { return false; }, std::chrono::milliseconds(kWallpaperSheetSlideMs + 40));
      const auto ended = bench::steady_now();
      frames.counting = false;
      for (std::size_t i = 1; i < frames.at.size(); ++i) gaps.push_back(ms(frames.at[i] - frames.at[i - 1]));
      frame_ms.insert(frame_ms.end(), frames.took_ms.begin(), frames.took_ms.end());
      frame_count += frames.at.size();
      for (double t : paint_times(world, started, ended)) paint_ms.push_back(t);
      ++slides;
      test::pump_until([&] { return exact_raster(*window); }, 30s);
      test::pump_until([] { return false; }, 200ms);
    }
  }
  state.counters["frames"] = static_cast<double>(frame_count) / slides;
  state.counters["frame_p50_ms"] = percentile(frame_ms, 0.5);
  state.counters["frame_max_ms"] = percentile(frame_ms, 1);
  state.counters["gap_p50_ms"] = percentile(gaps, 0.5);
  state.counters["gap_max_ms"] = percentile(gaps, 1);
  state.counters["gaps_over_20ms"] =
      static_cast<double>(std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 20; })) / slides;
  state.counters["canvas_p50_ms"] = percentile(paint_ms, 0.5);
  state.counters["canvas_max_ms"] = percentile(paint_ms, 1);
  qApp->removeEventFilter(&frames);
  delete window;
  (void)wait_for_background_jobs(60s);
}
BENCHMARK(BM_SheetSlideOver4kStage)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kestrova
