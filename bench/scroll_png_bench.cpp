// The stitched PNG writer: throughput for tall captures, the file size, and the memory it needs beyond
// the frames (a few bands in flight, whatever the height). Written to a real file in a temporary folder.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/scroll/scroll_png.h"
#include "daemon/modules/scroll_capture/scroll_finish.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using u64 = std::uint64_t;

// "VmRSS" or "VmHWM" of this process, in MiB.
double memory_mib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string name;
  double kib = 0;
  while (status >> name) {
    if (name == key + ":") {
      status >> kib;
      return kib / 1024;
    }
    status.ignore(1 << 10, '\n');
  }
  return 0;
}

// Frames of 1000 rows that stitch to `height` rows (overlap 0).
std::vector<ScrollFrame> frames_of(u64 width, u64 height) {
  const u64 rows = 1000;
  std::vector<ScrollFrame> frames;
  for (u64 made = 0; made < height; made += rows) {
    ScrollFrame f{std::vector<std::uint8_t>(width * rows * 4), width, rows, 0, 0};
    for (std::size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = static_cast<std::uint8_t>(i * 31 + made);
    frames.push_back(std::move(f));
  }
  return frames;
}

void BM_StitchedPngToFile(benchmark::State& state) {
  const u64 w = static_cast<u64>(state.range(0));
  const u64 h = static_cast<u64>(state.range(1));
  const auto frames = frames_of(w, h);
  std::string pattern = (fs::temp_directory_path() / "kestrova-png-bench.XXXXXX").string();
  const std::string dir = ::mkdtemp(pattern.data()) ? pattern : ".";
  kestrova::ScrollFinishRecord record;
  kestrova::platform::WorkerPool pool(kestrova::platform::WorkerPool::default_size());  // as the daemon's
  const double rss_frames = memory_mib("VmRSS");
  for (auto _ : state) {
    auto outcome = finish_scroll_capture(pool, dir + "/tall.png", frames, record);
    if (!std::holds_alternative<PngWritten>(outcome)) state.SkipWithError("write failed");
  }
  state.counters["file_MiB"] = static_cast<double>(fs::file_size(dir + "/tall.png")) / (1 << 20);
  state.counters["rss_with_frames_MiB"] = rss_frames;
  state.counters["peak_rss_MiB"] = memory_mib("VmHWM");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w * h * 4));
  fs::remove_all(dir);
}

BENCHMARK(BM_StitchedPngToFile)
    ->Args({1920, 20000})
    ->Args({3840, 40000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
}  // namespace kestrova
