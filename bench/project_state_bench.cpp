// state.json of a large project: 1,000 segments, 200 drawing segments and a 5 MB data URL, saved and
// loaded through the real files. Aim: 100 ms or less each, and at most 4 times the file's size in memory
// at the peak of each (counter peak_x_file: the heap bytes the call holds at once beyond what was held
// before it, the loaded state included, over the file's size).

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include "app/video/state_file.h"
#include "support/temp_dir.h"

// Every allocation is counted, so the peak is the memory a call needs, whatever the C library keeps.
namespace {
std::atomic<std::size_t> heap_live{0};
std::atomic<std::size_t> heap_peak{0};
}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  const std::size_t now = heap_live += malloc_usable_size(p);
  for (std::size_t peak = heap_peak; now > peak && !heap_peak.compare_exchange_weak(peak, now);) {
  }
  return p;
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void operator delete(void* p) noexcept {
  if (!p) return;
  heap_live -= malloc_usable_size(p);
  std::free(p);
}
void operator delete[](void* p) noexcept {
  operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  operator delete(p);
}

namespace kestrova {
namespace {

// The heap a call holds at its peak beyond what was held before it.
template <class F>
std::size_t peak_added(F&& call) {
  const std::size_t before = heap_live;
  heap_peak = before;
  call();
  return heap_peak - before;
}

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

void BM_SaveLargeState(benchmark::State& bench) {
  test::TempDir dir;
  const VideoEditorState s = large_state();
  std::size_t peak = 0;
  for (auto _ : bench) {
    peak = std::max(peak, peak_added([&] {
                      if (!save_editor_state(dir.path() / "clip.mov", s, KeepCameraSegments::Yes))
                        bench.SkipWithError("save failed");
                    }));
  }
  const auto file = static_cast<double>(std::filesystem::file_size(dir.path() / "clip.state.json"));
  bench.counters["file_MiB"] = file / (1 << 20);
  bench.counters["peak_x_file"] = static_cast<double>(peak) / file;
}
BENCHMARK(BM_SaveLargeState)->Unit(benchmark::kMillisecond);

void BM_LoadLargeState(benchmark::State& bench) {
  test::TempDir dir;
  if (!save_editor_state(dir.path() / "clip.mov", large_state(), KeepCameraSegments::Yes)) {
    bench.SkipWithError("save failed");
    return;
  }
  std::size_t peak = 0;
  for (auto _ : bench) {
    peak = std::max(peak, peak_added([&] {
                      LoadedEditorState loaded = load_editor_state(dir.path() / "clip.mov");
                      benchmark::DoNotOptimize(loaded);
                    }));
  }
  const auto file = static_cast<double>(std::filesystem::file_size(dir.path() / "clip.state.json"));
  bench.counters["peak_x_file"] = static_cast<double>(peak) / file;
}
BENCHMARK(BM_LoadLargeState)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova
