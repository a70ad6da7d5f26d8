// The editor's output at 4K: a document of 200 marks on a wallpaper composed and PNG-encoded (aim: 300 ms
// or less, which also bounds Ctrl+C to clipboard-ready), an untouched capture saved (one PNG encode), and the
// overwrite-safe writer on an existing 50 MB file against a plain write and fsync (aim: at most twice).
// Build with the release preset; run build/release/bench/editor_output_bench.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "app/render/render_caches.h"
#include "app/windows/editor/editor_output.h"
#include "platform/fs/recovery_write.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<render::RgbaImage> capture_4k() {
  auto image = std::make_shared<render::RgbaImage>();
  image->width = 3840, image->height = 2160;
  image->pixels.resize(std::size_t{image->width} * image->height * 4);
  for (std::size_t i = 0; i < image->pixels.size(); ++i)
    image->pixels[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(i * 31 / 7);
  return image;
}

EditorExportSnapshot snapshot_4k(bool marked) {
  EditorExportSnapshot s;
  s.image = capture_4k();
  s.width = s.image->width, s.height = s.image->height;
  if (!marked) return s;
  for (int i = 0; i < 200; ++i) {
    const double x = (i * 97) % 3600, y = (i * 53) % 2000;
    if (i % 2 == 0)
      s.annotations.push_back(Annotation::Rectangle{fmt::format("r{}", i), x, y, 200, 120, "#FF3B30", 4, {}});
    else
      s.annotations.push_back(
          Annotation::Circle{fmt::format("c{}", i), x + 60, y + 60, 50, "#007AFF", 4, {}});
  }
  s.wallpaper.padding = 64;
  s.wallpaper.corners = 12;
  s.wallpaper.shadow = 40;
  s.wallpaper.gradient = GradientOption{"g", {"#0f2027", "#2c5364"}, 135};
  return s;
}

// Argument 1: 200 marks on a wallpaper, composed; 0: the untouched capture, one PNG encode.
void BM_Export4k(benchmark::State& bench) {
  render::RenderCaches caches;
  platform::WorkerPool pool(platform::WorkerPool::default_size());
  const auto snapshot = snapshot_4k(bench.range(0) == 1);
  for (auto _ : bench)
    benchmark::DoNotOptimize(encode_editor_output(caches, pool, snapshot, ExportFormat::Png));
}
BENCHMARK(BM_Export4k)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::string& bytes_50mb() {
  static const std::string bytes(50u << 20, 'k');
  return bytes;
}

fs::path bench_file() {
  const fs::path path = fs::temp_directory_path() / fmt::format("kestrova-output-bench-{}.png", ::getpid());
  std::ofstream(path, std::ios::binary) << bytes_50mb();
  return path;
}

void BM_RecoveryWrite50MB(benchmark::State& bench) {
  const fs::path path = bench_file();
  for (auto _ : bench)
    benchmark::DoNotOptimize(platform::write_file_with_recovery_backup(path, bytes_50mb()));
  fs::remove(path);
}
BENCHMARK(BM_RecoveryWrite50MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainWriteAndFsync50MB(benchmark::State& bench) {
  const fs::path path = bench_file();
  for (auto _ : bench) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    benchmark::DoNotOptimize(::write(fd, bytes_50mb().data(), bytes_50mb().size()));
    ::fsync(fd);
    ::close(fd);
  }
  fs::remove(path);
}
BENCHMARK(BM_PlainWriteAndFsync50MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kestrova
