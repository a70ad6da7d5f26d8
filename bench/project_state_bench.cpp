// state.json of a large project: 1,000 segments, 200 drawing segments and a 5 MB data URL, saved and
// loaded through the real files. Aim: 100 ms or less each.

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "app/video/project/state_file.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

VideoEditorState large_state() {
  VideoEditorState s;
  s.source_duration = 3600;
  for (int i = 0; i < 1000; ++i) {
    s.segments.push_back(Segment{"segment-" + std::to_string(i), i * 3.6, i * 3.6 + 3.5, i * 3.6,
                                 i * 3.6 + 3.5, i % 3 == 0 ? std::optional<double>(1.5) : std::nullopt});
  }
  for (int i = 0; i < 200; ++i) {
    Json pen{{"type", "pen"}, {"id", "pen-" + std::to_string(i)}, {"points", Json::array()}};
    for (int p = 0; p < 50; ++p) pen["points"].push_back(Json::array({p * 1.25, p * 0.75}));
    s.drawing_segments.push_back(
        DrawingSegment{"draw-" + std::to_string(i), i * 10.0, i * 10.0 + 5, 1920, 1080, {pen}});
  }
  s.first_frame.enabled = true;
  s.first_frame.image_data = "data:image/png;base64," + std::string(5 << 20, 'A');
  return s;
}

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_SaveLargeState(benchmark::State& bench) {
  test::TempDir dir;
  const VideoEditorState s = large_state();
  for (auto _ : bench) {
    if (!save_editor_state(dir.path() / "clip.mov", s, KeepCameraSegments::kYes))
      bench.SkipWithError("save failed");
  }
  bench.counters["file_MiB"] =
      static_cast<double>(std::filesystem::file_size(dir.path() / "clip.state.json")) / (1 << 20);
  bench.counters["peak_MiB"] = static_cast<double>(peak_kib()) / 1024;
}
BENCHMARK(BM_SaveLargeState)->Unit(benchmark::kMillisecond);

void BM_LoadLargeState(benchmark::State& bench) {
  test::TempDir dir;
  if (!save_editor_state(dir.path() / "clip.mov", large_state(), KeepCameraSegments::kYes)) {
    bench.SkipWithError("save failed");
    return;
  }
  for (auto _ : bench) {
    LoadedEditorState loaded = load_editor_state(dir.path() / "clip.mov");
    benchmark::DoNotOptimize(loaded);
  }
  bench.counters["peak_MiB"] = static_cast<double>(peak_kib()) / 1024;
}
BENCHMARK(BM_LoadLargeState)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova
