// The camera bubble's paint of one 1920x1080 camera frame into its 230x230 picture (middle square,
// box filter), on the calling thread. Aim: 2 ms or less on one core.
// Build with the release preset; run build/release/bench/preview_paint_bench.

#include <benchmark/benchmark.h>

#include "daemon/camera/preview_picture.h"

namespace kestrova {
namespace {

void BM_PaintFullHdFrame(benchmark::State& bench) {
  const std::uint32_t w = 1920, h = 1080;
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  const PreviewFrame frame{bytes, bytes->size(), w, h};
  const PreviewGeometry geometry = preview_geometry(96);
  for (auto _ : bench) {
    CapturedPixels picture = paint_preview(&frame, geometry, Mirror::Yes);
    benchmark::DoNotOptimize(picture.pixels.get());
  }
}
BENCHMARK(BM_PaintFullHdFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova
