// Switching the video editor's side panel: a tab chosen, its panel built from the state, laid out and
// painted, for each of the ten tabs in turn, on a real recording's project with a pointer track (offscreen
// Qt). Aim: 30 ms or less a switch (counters p50_ms, p95_ms, max_ms).
// Build with the release preset; KESTROVA_BENCH_CORES is not read here, pin with taskset.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>

#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/video/project/project_folder.h"
#include "app/video/project/recording_data.h"
#include "app/windows/video_editor/video_editor_window.h"
#include "support/media_fixtures.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

void BM_SwitchSidePanels(benchmark::State& bench) {
  static auto app = test::make_qt_app<QApplication>();
  test::TempDir dir;
  ::setenv("KESTROVA_CONFIG_DIR", (dir.path() / "config").c_str(), 1);
  auto settings = load_settings();
  if (!settings) {
    bench.SkipWithError("the settings could not be loaded");
    return;
  }
  AppContext context;
  context.app = app.get();
  context.state.settings = *settings;
  const std::filesystem::path folder = dir.path() / "bench.kestrova";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(test::gop_video(), folder / "recording.mov");
  CursorData track;
  track.events.resize(600);
  track.meta.duration = 4;
  std::ofstream(cursor_data_path(folder)) << serialize_cursor_data(track).value();

  VideoEditorWindow* window = VideoEditorWindow::open(context, folder);
  if (window == nullptr) {
    bench.SkipWithError("the editor did not open");
    return;
  }
  window->resize(1600, 900);
  window->show();
  test::pump_until([&] { return window->load_state() != ProjectLoad::Loading; });
  test::pump_until([] { return false; }, std::chrono::milliseconds(300));

  std::vector<double> ms;
  std::size_t tab = 0;
  for (auto _ : bench) {
    tab = (tab + 1) % kSidebarTabs.size();
    const auto start = std::chrono::steady_clock::now();
    window->select_sidebar_tab(tab);
    benchmark::DoNotOptimize(window->side_panel()->grab().width());  // laid out and painted
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    bench.PauseTiming();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    bench.ResumeTiming();
  }
  std::ranges::sort(ms);
  if (!ms.empty()) {
    bench.counters["p50_ms"] = ms[ms.size() / 2];
    bench.counters["p95_ms"] = ms[ms.size() * 95 / 100];
    bench.counters["max_ms"] = ms.back();
  }
  test::pump_until([&] { return window->load_state() != ProjectLoad::Loading; });
  delete window;
}
BENCHMARK(BM_SwitchSidePanels)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
}  // namespace kestrova
