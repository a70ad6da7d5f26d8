// The video editor's side panels on offscreen Qt, real recordings made by ffmpeg:
// - switching: a tab chosen, its panel built, laid out and painted, for each of the ten tabs in turn, on a
//   project with a pointer track. Aim: 30 ms or less a switch (counters p50_ms, p95_ms, max_ms).
// - the zoom-level slider dragged at 60 moves a second for 2 s over a 1080p30 recording: preview frames
//   painted a second (aim 30 or more) and undo entries (aim 1).
// - adding a 10 min MP3: the longest the event loop went without running a 2 ms timer (aim 16 ms or
//   less) and the time until the track is on the timeline (aim 2 s).
// Build with the release preset; KESTROVA_BENCH_CORES is not read here, pin with taskset.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QMouseEvent>
#include <QTimer>

#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/video/project/project_folder.h"
#include "app/video/project/recording_data.h"
#include "app/windows/video_editor/side_panel.h"
#include "app/windows/video_editor/video_editor_window.h"
#include "support/media_fixtures.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

// An editor on "bench.kestrova" holding `video`, shown and loaded; none (the bench skipped) when it did
// not open.
class BenchEditor {
 public:
  BenchEditor(benchmark::State& bench, const std::filesystem::path& video, bool pointer_track) {
    // Left to the end of the process: destroyed among the exit handlers, Qt crashes.
    static QApplication* app = test::make_qt_app<QApplication>().release();
    ::setenv("KESTROVA_CONFIG_DIR", (dir_.path() / "config").c_str(), 1);
    auto settings = load_settings();
    if (!settings) {
      bench.SkipWithError("the settings could not be loaded");
      return;
    }
    context_.app = app;
    context_.state.settings = *settings;
    folder_ = dir_.path() / "bench.kestrova";
    std::filesystem::create_directories(folder_);
    std::filesystem::copy_file(video, folder_ / "recording.mov");
    if (pointer_track) {
      CursorData track;
      track.events.resize(600);
      track.meta.duration = 4;
      std::ofstream(cursor_data_path(folder_)) << serialize_cursor_data(track).value();
    }
    window_ = VideoEditorWindow::open(context_, folder_);
    if (window_ == nullptr) {
      bench.SkipWithError("the editor did not open");
      return;
    }
    window_->resize(1600, 900);
    window_->show();
    test::pump_until([&] { return window_->load_state() != ProjectLoad::Loading; });
    test::pump_until([] { return false; }, std::chrono::milliseconds(300));
  }
  ~BenchEditor() {
    if (window_ == nullptr) return;
    test::pump_until([&] { return window_->load_state() != ProjectLoad::Loading; });
    delete window_;
  }
  BenchEditor(const BenchEditor&) = delete;
  BenchEditor& operator=(const BenchEditor&) = delete;
  [[nodiscard]] VideoEditorWindow* window() const { return window_; }
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  test::TempDir dir_;
  AppContext context_;
  std::filesystem::path folder_;
  VideoEditorWindow* window_ = nullptr;
};

// "name" made by ffmpeg from `input` (a lavfi source) with `codec_args`, once per process.
std::optional<std::filesystem::path> made_once(const std::string& name, const std::string& input,
                                               const std::vector<std::string>& codec_args) {
  static const test::TempDir made;
  const std::filesystem::path path = made.path() / name;
  if (std::filesystem::exists(path)) return path;
  std::vector<std::string> args{"-f", "lavfi", "-i", input};
  args.insert(args.end(), codec_args.begin(), codec_args.end());
  args.push_back(path.string());
  if (!test::run_ffmpeg(args)) return std::nullopt;
  return path;
}

void BM_SwitchSidePanels(benchmark::State& bench) {
  BenchEditor editor(bench, test::gop_video(), true);
  VideoEditorWindow* window = editor.window();
  if (window == nullptr) return;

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
}
BENCHMARK(BM_SwitchSidePanels)->Unit(benchmark::kMillisecond)->Iterations(200);

void mouse(QWidget& target, QEvent::Type type, double x) {
  const QPointF at(x, target.height() / 2.0);
  QMouseEvent event(type, at, target.mapToGlobal(at), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&target, &event);
}

void BM_ZoomLevelDrag(benchmark::State& bench) {
  const std::optional<std::filesystem::path> video =
      made_once("1080p30.mov", "testsrc2=size=1920x1080:rate=30:d=10",
                {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "30"});
  if (!video) {
    bench.SkipWithError("ffmpeg could not make the recording");
    return;
  }
  BenchEditor editor(bench, *video, false);
  VideoEditorWindow* window = editor.window();
  if (window == nullptr) return;
  window->edits().commit_edit([](VideoEditorState& s) {
    ZoomSegment zoom;
    zoom.id = "z";
    zoom.end_time = 10;
    s.zoom_segments.push_back(zoom);
  });
  window->select_sidebar_tab(static_cast<std::size_t>(SidebarTab::Zoom));
  window->select_timeline_item("z");
  test::pump_until([] { return false; }, std::chrono::milliseconds(300));
  double frames_per_s = 0, edits_per_s = 0, undo_entries = 0;
  const auto shown_level = [&] { return window->state().zoom_segments.at(0).zoom_level; };
  for (auto _ : bench) {
    QWidget* level = window->side_panel()->column()->findChild<QWidget*>("zoom-level");
    if (level == nullptr) {
      bench.SkipWithError("no zoom-level slider");
      return;
    }
    const std::size_t undo = window->edits().undo_size();
    const std::uint64_t frames = window->frames_shown();
    const auto start = std::chrono::steady_clock::now();
    mouse(*level, QEvent::MouseButtonPress, 7);
    double last_level = shown_level();
    int edits = 0;
    // 2 s at 60 a second, back and forth over the range one step (0.25 of 1 to 3) a move, so that every
    // move is an edit: a finer sweep would count the slider's steps, not the preview's frames.
    constexpr int kMoves = 120, kSteps = 8;
    for (int i = 1; i <= kMoves; ++i) {
      const int step = i % (2 * kSteps) < kSteps ? i % (2 * kSteps) : 2 * kSteps - i % (2 * kSteps);
      mouse(*level, QEvent::MouseMove, 7 + (level->width() - 14) * step / double{kSteps});
      if (shown_level() != last_level) ++edits;
      last_level = shown_level();
      const auto due = start + std::chrono::microseconds(16'667 * i);
      test::pump_until([&] { return std::chrono::steady_clock::now() >= due; },
                       std::chrono::milliseconds(100));
    }
    mouse(*level, QEvent::MouseButtonRelease, 7);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    frames_per_s = static_cast<double>(window->frames_shown() - frames) / seconds;
    edits_per_s = edits / seconds;
    undo_entries = static_cast<double>(window->edits().undo_size() - undo);
  }
  bench.counters["frames_per_s"] = frames_per_s;
  bench.counters["edits_per_s"] = edits_per_s;
  bench.counters["undo_entries"] = undo_entries;
}
BENCHMARK(BM_ZoomLevelDrag)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AddTenMinuteMp3(benchmark::State& bench) {
  const std::optional<std::filesystem::path> mp3 =
      made_once("ten-minutes.mp3", "sine=frequency=440:duration=600", {"-ac", "2", "-b:a", "128k"});
  if (!mp3) {
    bench.SkipWithError("ffmpeg could not make the MP3");
    return;
  }
  BenchEditor editor(bench, test::gop_video(), false);
  VideoEditorWindow* window = editor.window();
  if (window == nullptr) return;
  double longest_lag_ms = 0, track_ms = 0;
  for (auto _ : bench) {
    // The event loop's lag: the longest gap between two runs of a 2 ms timer.
    auto last = std::chrono::steady_clock::now();
    double lag_ms = 0;
    QTimer probe;
    probe.setInterval(2);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      const auto now = std::chrono::steady_clock::now();
      lag_ms = std::max(lag_ms, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
    });
    const std::size_t tracks = window->state().music_tracks.size();
    const auto start = std::chrono::steady_clock::now();
    probe.start();
    window->add_music(0, *mp3);
    test::pump_until([&] { return window->state().music_tracks.size() > tracks; }, std::chrono::seconds(120));
    track_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    probe.stop();
    longest_lag_ms = lag_ms;
  }
  bench.counters["longest_lag_ms"] = longest_lag_ms;
  bench.counters["track_ms"] = track_ms;
}
BENCHMARK(BM_AddTenMinuteMp3)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kestrova
