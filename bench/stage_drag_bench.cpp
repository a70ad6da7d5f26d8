// A padding slider dragged on a 4K capture in the editor window, as the user sees it: Xvfb with openbox,
// the editor at the size it opens with, the wallpaper of the stage raster bench (gradient, blur, noise,
// shadow, window frame), and the padding raised by one every 16.7 ms for 3 s through the window's option
// events, as the sheet's slider sends them.
//
// Aim: 15 or more new compositions a second. Counters: shown_per_s (distinct stage rasters the canvas
// painted during the drag, per second), paints (frames painted during the drag), paint_p50_ms and
// paint_max_ms (those frames' paint times from the "editor-paint" trace), settle_ms (from the last step to
// the frame that shows the raster of the final padding).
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

#include "app/editor/editor_open.h"
#include "app/editor/editor_window.h"
#include "app/runtime/main_thread.h"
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

void BM_PaddingDragOn4kStage(benchmark::State& state) {
  bench::InProcessApp world;
  if (!world.ok()) {
    state.SkipWithError("no X server or window manager");
    return;
  }
  const fs::path shot = world.folder() / "4k.png";
  if (test::run_command({"convert", "-size", "3840x2160", "gradient:#3366cc-#cc6633", "-swirl", "90",
                         "PNG32:" + shot.string()})
          .exit_code != 0) {
    state.SkipWithError("no 4K picture");
    return;
  }
  PersistedEditorState document;
  document.wallpaper = stage_wallpaper();
  // For the grabs, a frame along the screenshot's edges: it must stay on them while a raster lags. (A mark
  // that large costs the canvas a rescaled copy whenever the screenshot moves, about doubling the paint.)
  if (std::getenv("KESTROVA_BENCH_GRABS") != nullptr)
    document.annotations.push_back(Annotation::Rectangle{"ann-1", 10, 10, 3820, 2140, "#FF3B30", 20, {}});
  EditorWindow* window = EditorWindow::open(world.context, shot.string(),
                                            decode_image_for_display(shot.string()), std::move(document));
  auto exact_raster = [&] {
    const CanvasSnapshot& s = window->view().canvas_snapshot();
    return s.composite_raster.has_value() && !s.raster_wallpaper;
  };
  if (window == nullptr) {
    state.SkipWithError("the editor did not open");
    return;
  }
  if (!test::pump_until([&] { return window->isVisible() && exact_raster(); }, 60s)) {
    state.SkipWithError("the editor did not show its stage raster");
    return;
  }
  test::pump_until([] { return false; }, 1s);  // placed by the manager, first frames shown
  QWidget* canvas = window->findChild<QWidget*>("editor-canvas");
  PaintedRasters painted(*window);
  canvas->installEventFilter(&painted);

  double shown_per_s = 0, settle_ms = 0;
  int paints = 0;
  std::vector<double> paint_ms;
  double padding = stage_wallpaper().padding;
  for (auto _ : state) {
    painted.ids.clear();
    painted.paints = 0;
    painted.counting = true;
    int step = 0;
    bool grabbed = false;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      padding += 1;
      window->handle_option_event(editor_event::SetPadding{padding});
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
    shown_per_s += static_cast<double>(painted.ids.size()) / (ms(ended - started) / 1000);
    paints += painted.paints;
    for (const auto& line : test::read_app_trace(world.trace())) {
      if (line.kind == "editor-paint" && line.at >= started && line.at <= ended)
        paint_ms.push_back(std::strtod(line.detail.c_str(), nullptr) / 1000);
    }
    test::pump_until(exact_raster, 30s);
    test::pump_until([] { return false; }, 50ms);  // its frame painted
    settle_ms += ms(bench::steady_now() - ended) - 50;
    grab(*window, "stage-drag-after.png");
    padding = stage_wallpaper().padding;
    window->handle_option_event(editor_event::SetPadding{padding});
    test::pump_until(exact_raster, 30s);
  }
  std::sort(paint_ms.begin(), paint_ms.end());
  const auto runs = static_cast<double>(state.iterations());
  state.counters["shown_per_s"] = shown_per_s / runs;
  state.counters["paints"] = paints / runs;
  state.counters["settle_ms"] = settle_ms / runs;
  state.counters["paint_p50_ms"] = paint_ms.empty() ? 0 : paint_ms[paint_ms.size() / 2];
  state.counters["paint_max_ms"] = paint_ms.empty() ? 0 : paint_ms.back();
  canvas->removeEventFilter(&painted);
  delete window;
  (void)wait_for_background_jobs(60s);
}
BENCHMARK(BM_PaddingDragOn4kStage)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kestrova
