// The recorder's fit pass on 4K frames: scaling to full HD, one to one, and tone-mapping a float frame.

#include <benchmark/benchmark.h>

#include "daemon/display/recorder_passes.h"

namespace kestrova {
namespace {

constexpr std::uint32_t kWidth = 3840, kHeight = 2160;

std::vector<std::uint8_t> bgra_frame() {
  std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 4);
  // The product is 64-bit and the cast keeps its bits 24 to 31, a repeatable scatter of bytes: i =
  // 1 gives 0x9E (158), i = 2 gives 0x3C (60).
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  return pixels;
}

void BM_Fit4kBgra(benchmark::State& state) {
  const auto target_width = static_cast<std::uint32_t>(state.range(0));
  const auto target_height = static_cast<std::uint32_t>(state.range(1));
  const auto source = bgra_frame();
  std::vector<std::uint8_t> target(std::size_t{target_width} * target_height * 4);
  // Made once outside the timed loop, so the cost of creating the pass is not counted.
  FitPass pass = create_fit_pass(nullptr);
  for (auto _ : state) {
    pass.draw(BgraFrameView{source.data(), kWidth, kHeight, kWidth * 4}, {0, 0, kWidth, kHeight},
              {target.data(), target_width, target_height, std::size_t{target_width} * 4});
    benchmark::DoNotOptimize(target.data());
  }
  // Items are target pixels, 2,073,600 a draw at 1920x1080, so the rates of both sizes compare per
  // pixel written.
  state.SetItemsProcessed(state.iterations() * std::int64_t{target_width} * target_height);
}
// The first size halves each side, the second equals the source.
BENCHMARK(BM_Fit4kBgra)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

void BM_Fit4kLinearToneMapped(benchmark::State& state) {
  std::vector<float> source(std::size_t{kWidth} * kHeight * 4);
  // Values run from 0 to 976 / 300, about 3.25, so many lie above 1.0.
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<float>(i % 977) / 300.0f;
  std::vector<std::uint8_t> target(std::size_t{1920} * 1080 * 4);
  FitPass pass = create_fit_pass(std::make_shared<DisplayColourRecord>(default_colour_record(2.0f)));
  for (auto _ : state) {
    // Rows are packed: kWidth * 4 is 15360 floats, not the row's 61440 bytes.
    pass.draw(LinearFrameView{source.data(), kWidth, kHeight, kWidth * 4}, {0, 0, kWidth, kHeight},
              {target.data(), 1920, 1080, 1920 * 4});
    benchmark::DoNotOptimize(target.data());
  }
}
BENCHMARK(BM_Fit4kLinearToneMapped)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova
