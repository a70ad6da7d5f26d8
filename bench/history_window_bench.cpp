// The history window and pins in this process on Qt's offscreen platform:
// - the window over 10,000 captures (thumbnails already made), from the open to the first paint of its rows
//   (aim 200 ms), then scrolled 40 px a frame: each frame's time from the scroll to its paint (aim 16 ms);
// - a first open over 50 4K screenshots without thumbnails: until every thumbnail is shown (aim 3 s), and
//   the longest the event loop went without running a 2 ms timer meanwhile, in wall time and in the main
//   thread's CPU time (aim 16 ms);
// - a pin of a 4K picture from the editor (in memory) and from a file, to its first paint (aim 100 ms).
// Build with the release preset; run build/release/bench/history_window_bench.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/history/history_store.h"
#include "app/render/images.h"
#include "app/shell/default_shell_services.h"
#include "support/temp_dir.h"
#include "window_world.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The CPU time this thread has used.
double thread_cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Notes the paints a widget gets; installed on the application, those of the widgets named `name`.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QString name = {}) : name_(std::move(name)) {}
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && (name_.isEmpty() || watched->objectName() == name_)) ++paints;
    return false;
  }

 private:
  QString name_;
};

// A screenshot-like picture: flat panels, bars of text-like strokes, a gradient.
QImage screenshot_like(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient sky(0, 0, width, height);
  sky.setColorAt(0, QColor(30, 60, 110));
  sky.setColorAt(1, QColor(200, 120, 60));
  p.fillRect(image.rect(), sky);
  for (int i = 0; i < 40; ++i) {
    const QRect panel((i * 397) % (width - 600), (i * 211) % (height - 400), 600, 400);
    p.fillRect(panel, QColor(240 - i * 3, 240, 245));
    for (int line = 0; line < 18; ++line)
      p.fillRect(panel.x() + 20, panel.y() + 20 + line * 20, 80 + (i * 37 + line * 53) % 480, 8,
                 QColor(40, 40, 40));
  }
  return image;
}

struct World {
  World() {
    ::setenv("KESTROVA_CONFIG_DIR", (dir.path() / "config").c_str(), 1);
    ::setenv("KESTROVA_APP_TRACE_FILE", trace_file().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "history_window_bench";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QApplication>(argc, argv);
    context.app = app.get();
    context.services = default_shell_services();
    context.trace = AppTrace::from_environment();
    if (auto loaded = load_settings()) context.state.settings = *loaded;
  }
  ~World() {
    context.windows.close(WindowKind::History);
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  [[nodiscard]] fs::path trace_file() const { return dir.path() / "trace.log"; }
  // Points the application at a fresh configuration folder of its own.
  fs::path fresh_config(const std::string& name) {
    const fs::path config = dir.path() / name;
    fs::create_directories(config);
    ::setenv("KESTROVA_CONFIG_DIR", config.c_str(), 1);
    return config;
  }
  QWidget* history() { return context.windows.get(WindowKind::History); }
  void close_history() {
    context.windows.close(WindowKind::History);
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The 4K screenshot file every case shares.
  const fs::path& screenshot_4k() {
    if (shot_4k.empty()) {
      shot_4k = dir.path() / "shot-4k.png";
      screenshot_like(3840, 2160).save(QString::fromStdString(shot_4k.string()));
    }
    return shot_4k;
  }

  test::TempDir dir;
  std::unique_ptr<QApplication> app;
  AppContext context;
  fs::path shot_4k;
};

World& world() {
  return bench::shared_world<World>();
}

// Runs a real event loop, idle between events as the application is, until `done` (looked at every
// millisecond) or a minute has passed. A loop of processEvents would keep a CPU busy beside the workers.
void pump_until(const std::function<bool()>& done) {
  if (done()) return;
  const auto start = Clock::now();
  QEventLoop loop;
  QTimer check;
  check.setInterval(1);
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done() || ms_since(start) > 60'000) loop.quit();
  });
  check.start();
  loop.exec();
}

// The trace lines of kind "history" that start with `detail`, from the trace file.
int traced(const World& w, const std::string& detail) {
  std::ifstream in(w.trace_file());
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.ends_with(" history " + detail);
  return n;
}

// 10,000 screenshots whose thumbnails are on disk already (hard links of one small JPEG).
fs::path ten_thousand_captures(World& w) {
  const fs::path config = w.fresh_config("ten-thousand");
  const fs::path thumb = w.dir.path() / "thumb.jpg";
  screenshot_like(3840, 2160)
      .scaled(300, 169, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
      .save(QString::fromStdString(thumb.string()), "JPEG", 80);
  fs::create_directories(config / "thumbnails");
  std::vector<HistoryItem> items;
  for (int n = 0; n < 10'000; ++n) {
    const std::string path = (w.dir.path() / fmt::format("Screenshot {}.png", n)).string();
    items.push_back(HistoryItem{.id = fmt::format("shot-{}", n),
                                .timestamp = 1'700'000'000'000 - n * 60'000,
                                .original_path = path,
                                .type = HistoryItemKind::Screenshot,
                                .editor_state = std::nullopt,
                                .duration = std::nullopt});
    std::error_code ec;
    fs::create_hard_link(thumb, current_thumbnail_path(config, path), ec);
  }
  (void)write_history_items(history_json_path(config), items);
  return config;
}

QListView* history_list(World& w) {
  return w.history() != nullptr ? w.history()->findChild<QListView*>("history-scroll") : nullptr;
}

void BM_HistoryWindowTenThousandOpenToFirstPaint(benchmark::State& state) {
  World& w = world();
  (void)ten_thousand_captures(w);
  double window_paint_ms = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    w.context.services.open_history(w.context, std::nullopt);
    QWidget* window = w.history();
    QListView* list = history_list(w);
    if (window == nullptr || list == nullptr) {
      state.SkipWithError("no history window");
      return;
    }
    PaintWatch window_paints, row_paints;
    window->installEventFilter(&window_paints);
    pump_until([&] {
      if (window_paints.paints > 0 && window_paint_ms == 0) window_paint_ms = ms_since(start);
      if (list->model()->rowCount() > 0 && list->isVisible() && row_paints.paints == 0)
        list->viewport()->installEventFilter(&row_paints);
      return row_paints.paints > 0;
    });
    state.SetIterationTime(ms_since(start) / 1000);
    state.counters["window_first_paint_ms"] = window_paint_ms;
    window_paint_ms = 0;
    window->removeEventFilter(&window_paints);
    list->viewport()->removeEventFilter(&row_paints);
    state.PauseTiming();
    w.close_history();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HistoryWindowTenThousandOpenToFirstPaint)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_HistoryWindowTenThousandScrollFrame(benchmark::State& state) {
  World& w = world();
  (void)ten_thousand_captures(w);
  const int seen = traced(w, "thumbnails 10000");
  w.context.services.open_history(w.context, std::nullopt);
  QListView* list = history_list(w);
  if (list == nullptr) {
    state.SkipWithError("no history window");
    return;
  }
  // Loaded, and every thumbnail known (found on disk by the job).
  pump_until([&] { return list->model()->rowCount() == 10'000 && traced(w, "thumbnails 10000") > seen; });
  QScrollBar* bar = list->verticalScrollBar();
  std::vector<double> frames;
  PaintWatch paints;
  list->viewport()->installEventFilter(&paints);
  for (auto _ : state) {
    const int before = paints.paints;
    const auto start = Clock::now();
    bar->setValue(bar->value() + 40 >= bar->maximum() ? 0 : bar->value() + 40);
    while (paints.paints == before) QApplication::processEvents(QEventLoop::AllEvents, 1);
    const double ms = ms_since(start);
    frames.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
  list->viewport()->removeEventFilter(&paints);
  std::ranges::sort(frames);
  state.counters["p95_ms"] = frames[frames.size() * 95 / 100];
  state.counters["max_ms"] = frames.back();
  state.counters["over_16ms"] =
      static_cast<double>(std::ranges::count_if(frames, [](double f) { return f > 16; }));
  w.close_history();
}
BENCHMARK(BM_HistoryWindowTenThousandScrollFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(600);

void BM_HistoryFirstOpenFiftyFourKScreenshots(benchmark::State& state) {
  World& w = world();
  const fs::path shot = w.screenshot_4k();
  static int run = 0;  // across repetitions: each takes fresh folders
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path config = w.fresh_config(fmt::format("fifty-{}", run++));
    std::vector<HistoryItem> items;
    for (int n = 0; n < 50; ++n) {
      const fs::path copy = config / fmt::format("Screenshot {}.png", n);
      fs::copy_file(shot, copy);
      items.push_back(HistoryItem{.id = fmt::format("four-k-{}", n),
                                  .timestamp = 1'700'000'000'000 - n,
                                  .original_path = copy.string(),
                                  .type = HistoryItemKind::Screenshot,
                                  .editor_state = std::nullopt,
                                  .duration = std::nullopt});
    }
    (void)write_history_items(history_json_path(config), items);
    const int seen = traced(w, "thumbnails 50");
    state.ResumeTiming();

    // The event loop's lag: the longest gap between two runs of a 2 ms timer, in wall time and in the
    // main thread's own CPU time (the machine is shared: a gap may be a wait for a CPU, not our work).
    auto last = Clock::now();
    double last_cpu = thread_cpu_ms();
    double lag_ms = 0, busy_ms = 0;
    QTimer probe;
    probe.setInterval(2);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      lag_ms = std::max(lag_ms, ms_since(last));
      busy_ms = std::max(busy_ms, thread_cpu_ms() - last_cpu);
      last = Clock::now();
      last_cpu = thread_cpu_ms();
    });
    const auto start = Clock::now();
    // The open itself (building the window) is the first paint's budget; the loop is watched after it.
    w.context.services.open_history(w.context, std::nullopt);
    state.counters["open_call_ms"] = ms_since(start);
    last = Clock::now();
    last_cpu = thread_cpu_ms();
    probe.start();
    pump_until([&] { return traced(w, "thumbnails 50") > seen; });
    const double all_ms = ms_since(start);
    probe.stop();
    state.SetIterationTime(all_ms / 1000);
    state.counters["longest_lag_ms"] = lag_ms;
    state.counters["longest_busy_ms"] = busy_ms;
    state.PauseTiming();
    w.close_history();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HistoryFirstOpenFiftyFourKScreenshots)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

QWidget* open_pin() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == "pin-root" && widget->isVisible()) return widget;
  }
  return nullptr;
}

// Argument 0: the editor's picture handed over in memory; 1: a PNG file read and decoded first.
void BM_PinFourKToFirstPaint(benchmark::State& state) {
  World& w = world();
  const bool from_file = state.range(0) == 1;
  const fs::path shot = w.screenshot_4k();
  const QImage picture = screenshot_like(3840, 2160).convertToFormat(QImage::Format_RGBA8888);
  if (auto decoded = render::decode_image_file(shot.string()); from_file && !decoded) {
    state.SkipWithError(decoded.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    // Watched from before the pin exists: from a file, it may be made and painted within one turn of
    // the event loop.
    PaintWatch paints("pin-root");
    QApplication::instance()->installEventFilter(&paints);
    if (from_file) {
      w.context.services.open_pin(w.context, shot.string());
    } else if (!w.context.services.open_editor_pin(w.context, picture, [] {})) {
      state.SkipWithError("no pin");
      return;
    }
    pump_until([&] { return paints.paints > 0; });
    state.SetIterationTime(ms_since(start) / 1000);
    state.PauseTiming();
    QApplication::instance()->removeEventFilter(&paints);
    if (QWidget* pin = open_pin()) pin->close();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PinFourKToFirstPaint)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
}  // namespace kestrova

int main(int argc, char** argv) {
  return kestrova::bench::run_window_benchmarks<kestrova::World>(argc, argv);
}
