// The settings window in this process on Qt's offscreen platform: opening it to its first paint (and the
// onboarding window's the same way), one keystroke in the search (built rows shown or hidden), one keystroke
// in a text row through the change path (tray and hotkey refresh counted at their seam), and the CPU the open
// window uses while nothing happens.

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/settings/settings_pages.h"
#include "app/shell/default_shell_services.h"
#include "support/temp_dir.h"
#include "window_world.h"

namespace kestrova {
namespace {

// Notes the window's first paint.
class PaintWatch : public QObject {
 public:
  bool painted = false;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

struct World {
  World() {
    ::setenv("KESTROVA_CONFIG_DIR", (dir.path() / "config").c_str(), 1);
    static int argc = 1;
    static char name[] = "settings_window_bench";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app = std::make_unique<QApplication>(argc, argv);
    context.app = app.get();
    context.services = default_shell_services();
    context.services.refresh_tray_menu = [this](AppContext&) { ++tray_refreshes; };
    context.services.bind_keys = [](AppContext&) {};
    if (auto loaded = load_settings()) context.state.settings = *loaded;
  }
  ~World() {
    context.windows.close(WindowKind::Settings);
    QApplication::processEvents();
    flush_settings(context.state.settings);
  }
  QWidget* window() { return context.windows.get(WindowKind::Settings); }

  test::TempDir dir;
  std::unique_ptr<QApplication> app;
  AppContext context;
  int tray_refreshes = 0;
};

World& world() {
  return bench::shared_world<World>();
}

// Intent to first paint of the window of `kind` that `open` makes; closed again between iterations.
void open_to_first_paint(benchmark::State& state, WindowKind kind,
                         const std::function<void(AppContext&)>& open) {
  World& w = world();
  for (auto _ : state) {
    PaintWatch watch;
    QElapsedTimer clock;
    clock.start();
    open(w.context);
    QWidget* window = w.context.windows.get(kind);
    window->installEventFilter(&watch);
    while (!watch.painted) QApplication::processEvents(QEventLoop::AllEvents, 5);
    state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    window->removeEventFilter(&watch);
    state.PauseTiming();
    w.context.windows.close(kind);
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
}

void BM_SettingsWindowOpenToFirstPaint(benchmark::State& state) {
  open_to_first_paint(state, WindowKind::Settings, [](AppContext& c) { c.services.open_settings(c, 0); });
}
BENCHMARK(BM_SettingsWindowOpenToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OnboardingWindowOpenToFirstPaint(benchmark::State& state) {
  open_to_first_paint(state, WindowKind::Onboarding, [](AppContext& c) { c.services.open_onboarding(c); });
}
BENCHMARK(BM_OnboardingWindowOpenToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SettingsSearchKeystrokeInTheWindow(benchmark::State& state) {
  World& w = world();
  w.context.services.open_settings(w.context, 0);
  auto* search = w.window()->findChild<QLineEdit*>("settings-search");
  const QString typed = "shortcut editor pen";
  int length = 0;
  for (auto _ : state) {
    length = length % static_cast<int>(typed.size()) + 1;
    search->setText(typed.left(length));
  }
  search->clear();
}
BENCHMARK(BM_SettingsSearchKeystrokeInTheWindow)->Unit(benchmark::kMillisecond);

void BM_SettingsTextRowKeystroke(benchmark::State& state) {
  World& w = world();
  // The REST rows are built only while that provider is the active one.
  update_settings(w.context.state.settings, [](SettingsConfig& s) { s.cloud.active_provider = "rest"; });
  w.context.services.open_settings(w.context, settings_page_for_slug("cloud").value());
  auto* url = w.window()->findChild<QLineEdit*>("cloud.rest.url");
  if (url == nullptr) {
    state.SkipWithError("no REST URL row");
    return;
  }
  const int before = w.tray_refreshes;
  int n = 0;
  for (auto _ : state) {
    // What a typed character does: the edit signal into the change path.
    emit url->textEdited(QString("https://example.invalid/%1").arg(++n));
  }
  state.counters["tray_refreshes"] = w.tray_refreshes - before;
}
BENCHMARK(BM_SettingsTextRowKeystroke)->Unit(benchmark::kMillisecond);

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_SettingsWindowIdleCpu(benchmark::State& state) {
  World& w = world();
  w.context.services.open_settings(w.context, settings_page_for_slug("devices").value_or(0));
  const auto sleep_in_loop = [](int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  };
  sleep_in_loop(500);  // the first paint and layout settle
  for (auto _ : state) {
    const double start = cpu_seconds();
    // Sleeps in a real event loop as the application does; processEvents with a time limit never waits.
    sleep_in_loop(2000);
    state.counters["cpu_percent"] = (cpu_seconds() - start) / 2.0 * 100.0;
  }
}
BENCHMARK(BM_SettingsWindowIdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova

int main(int argc, char** argv) {
  return kestrova::bench::run_window_benchmarks<kestrova::World>(argc, argv);
}
