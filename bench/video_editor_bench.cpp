// The video editor's model and preview on a real recording (a 1080p30 H.264 file made by ffmpeg once):
//   - `commit_edit` of a project with 200 drawings (aim: 2 ms or less);
//   - the undo history's memory with a 5 MB data URL in every snapshot (counter x_state: the history's
//     large-text bytes over one state's text; aim: 2 or less);
//   - a seek shown: `render_preview_frame` at a random time into a 1280×720 preview, cold (the decoder's
//     frames released before each) and warm (aim: 50 ms p95; counters p50_ms and p95_ms).
// Build with the release preset; KESTROVA_BENCH_CORES is not read here, pin with taskset.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/windows/video_editor/edit_cycle.h"
#include "app/windows/video_editor/preview_session.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

VideoEditorState drawn_state() {
  VideoEditorState state;
  state.source_duration = 600;
  state.segments = {Segment::full(600)};
  for (int i = 0; i < 200; ++i) {
    DrawingSegment drawing;
    drawing.id = "drawing-" + std::to_string(i);
    drawing.start_time = i * 2.5;
    drawing.end_time = i * 2.5 + 2;
    drawing.canvas_width = 1920;
    drawing.canvas_height = 1080;
    drawing.annotations.push_back(Json{{"type", "rectangle"},
                                       {"id", drawing.id + "-r"},
                                       {"x", 100},
                                       {"y", 100},
                                       {"width", 300},
                                       {"height", 200},
                                       {"color", "#FF3B30"},
                                       {"strokeWidth", 4}});
    state.drawing_segments.push_back(std::move(drawing));
  }
  return state;
}

void BM_CommitEditWith200Drawings(benchmark::State& bench) {
  EditHooks hooks{.schedule = [](std::chrono::milliseconds, std::function<void()>) {}};
  EditCycle cycle(drawn_state(), std::nullopt, false, std::move(hooks));
  double size = 100;
  for (auto _ : bench) {
    size = size == 100 ? 120 : 100;
    benchmark::DoNotOptimize(cycle.commit_edit([size](VideoEditorState& s) { s.cursor_style.size = size; }));
  }
}
BENCHMARK(BM_CommitEditWith200Drawings)->Unit(benchmark::kMicrosecond);

void BM_UndoMemoryWithALargePicture(benchmark::State& bench) {
  VideoEditorState state;
  state.first_frame.enabled = true;
  state.first_frame.image_data = "data:image/png;base64," + std::string(5 << 20, 'A');
  for (auto _ : bench) {
    EditHistory history;
    for (int i = 0; i < 100; ++i) {
      state.cursor_style.size = i;
      history.record(state);
    }
    bench.counters["x_state"] = static_cast<double>(history.shared_text_bytes()) /
                                static_cast<double>(state.first_frame.image_data->size());
  }
}
BENCHMARK(BM_UndoMemoryWithALargePicture)->Unit(benchmark::kMillisecond)->Iterations(3);

const std::filesystem::path& recording_1080p30() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path file = test::media_fixture_dir() / "bench-1080p30.mov";
    test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=20", "-pix_fmt",
                      "yuv420p", "-c:v", "libx264", "-preset", "veryfast", "-g", "60", file.string()});
    return file;
  }();
  return path;
}

void seek_shown(benchmark::State& bench, bool cold) {
  auto session = build_preview_session(recording_1080p30(), VideoEditorState{},
                                       std::make_shared<render::RenderCaches>(), media_video_opener());
  if (!session) {
    bench.SkipWithError("the recording could not be opened");
    return;
  }
  std::mt19937 random(7);
  std::uniform_real_distribution<double> time(0, 19.9);
  std::vector<double> ms;
  for (auto _ : bench) {
    if (cold) {
      bench.PauseTiming();
      drop_frames_and_release(*session);
      bench.ResumeTiming();
    }
    CancelSource source;
    const auto started = std::chrono::steady_clock::now();
    FrameResult result = render_preview_frame(
        {.session = session, .cancel = source.token(), .time = time(random), .bounds = PixelSize{1280, 720}});
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    benchmark::DoNotOptimize(result.image);
  }
  std::sort(ms.begin(), ms.end());
  bench.counters["p50_ms"] = ms[ms.size() / 2];
  bench.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

void BM_SeekShownCold(benchmark::State& bench) {
  seek_shown(bench, true);
}
void BM_SeekShownWarm(benchmark::State& bench) {
  seek_shown(bench, false);
}
BENCHMARK(BM_SeekShownCold)->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_SeekShownWarm)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace
}  // namespace kestrova
