// The video editor's timeline and drawing overlay in a real window (Qt's offscreen platform, the 4-second
// test recording):
//   - one repaint of the timeline strip holding 500 clips over six lanes (aim: 8 ms or less);
//   - a 2,000-point pen stroke on the preview: each pointer move to the overlay painted (aim: p95 16 ms or
//     less; counters p50_ms and p95_ms).
// Scrubbing along the ruler with the real pointer is ruler_scrub_bench (Xvfb, xdotool and the trace).
// Build with the release preset; run build/release/bench/timeline_bench.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QImage>
#include <QMouseEvent>

#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/windows/video_editor/timeline_strip.h"
#include "app/windows/video_editor/video_editor_window.h"
#include "support/media_fixtures.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

struct OpenEditor {
  test::TempDir dir;
  AppContext context;
  VideoEditorWindow* window = nullptr;

  OpenEditor() {
    static QApplication* app = test::make_qt_app<QApplication>().release();
    ::setenv("KESTROVA_CONFIG_DIR", (dir.path() / "config").c_str(), 1);
    context.app = app;
    context.state.settings = *load_settings();
    const std::filesystem::path folder = dir.path() / "bench.kestrova";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(test::gop_video(), folder / "recording.mov");
    window = VideoEditorWindow::open(context, folder);
    test::pump_until([&] { return window->preview_image() != nullptr; });
    window->resize(1600, 900);
    window->show();
    QApplication::processEvents();
  }
  ~OpenEditor() { delete window; }
};

// 150 clips, 150 zoom items, two drawings and two music groups of 99 pieces: 500 clips on six lanes.
void fill_timeline(VideoEditorState& s) {
  const double source = s.source_duration.value_or(4);
  s.segments.clear();
  for (int i = 0; i < 150; ++i) {
    Segment clip = Segment::full(source);
    clip.id = "clip-" + std::to_string(i);
    s.segments.push_back(clip);
  }
  const double length = 150 * source;
  for (int i = 0; i < 150; ++i) {
    ZoomSegment zoom;
    zoom.id = "zoom-" + std::to_string(i);
    zoom.start_time = i * length / 150;
    zoom.end_time = zoom.start_time + length / 300;
    s.zoom_segments.push_back(zoom);
  }
  for (int i = 0; i < 2; ++i)
    s.drawing_segments.push_back({.id = "drawing-" + std::to_string(i),
                                  .start_time = 1.0 + i,
                                  .end_time = 3.0 + i,
                                  .canvas_width = 0,
                                  .canvas_height = 0,
                                  .annotations = {}});
  for (int g = 0; g < 2; ++g) {
    for (int i = 0; i < 99; ++i) {
      MusicTrack piece;
      piece.id = "music-" + std::to_string(g) + "-" + std::to_string(i);
      piece.group_id = "group-" + std::to_string(g);
      piece.name = "Track";
      piece.start_time = i * length / 99;
      piece.end_time = piece.start_time + length / 99;
      s.music_tracks.push_back(piece);
    }
  }
}

void BM_TimelineRepaint500Clips(benchmark::State& bench) {
  OpenEditor editor;
  editor.window->edits().commit_edit(fill_timeline);
  editor.window->set_timeline_zoom(10);
  auto* strip = editor.window->findChild<VideoEditorTimelineStrip*>("video-timeline");
  QImage target(strip->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : bench) strip->render(&target);
}
BENCHMARK(BM_TimelineRepaint500Clips)->Unit(benchmark::kMillisecond);

void BM_PenStroke2000Points(benchmark::State& bench) {
  OpenEditor editor;
  QWidget* preview = editor.window->findChild<QWidget*>("video-editor-preview");
  QImage target(preview->size(), QImage::Format_ARGB32_Premultiplied);
  const QPointF centre = QRectF(preview->rect()).center();
  std::vector<double> steps_ms;
  for (auto _ : bench) {
    editor.window->set_drawing_tool(AnnotationKind::Pen);
    const auto send = [&](QEvent::Type type, QPointF point, Qt::MouseButtons held) {
      QMouseEvent event(type, point, preview->mapToGlobal(point), Qt::LeftButton, held, {});
      QApplication::sendEvent(preview, &event);
    };
    send(QEvent::MouseButtonPress, centre, Qt::LeftButton);
    for (int i = 1; i <= 2000; ++i) {
      const auto start = std::chrono::steady_clock::now();
      send(QEvent::MouseMove, centre + QPointF(200 * std::sin(i * 0.01), 120 * std::cos(i * 0.013)),
           Qt::LeftButton);
      preview->render(&target);
      steps_ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    send(QEvent::MouseButtonRelease, centre, Qt::NoButton);
  }
  std::ranges::sort(steps_ms);
  bench.counters["p50_ms"] = steps_ms[steps_ms.size() / 2];
  bench.counters["p95_ms"] = steps_ms[steps_ms.size() * 95 / 100];
}
BENCHMARK(BM_PenStroke2000Points)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace kestrova
