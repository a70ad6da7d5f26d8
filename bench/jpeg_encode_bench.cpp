// encode_jpeg of a 4K screenshot at quality 90 against libjpeg's own cjpeg on the same pixels (a PPM file,
// baseline, default subsampling). cjpeg runs as a program, so its figure includes its start and its file
// read; the aim is encode_jpeg within 1.1 times cjpeg's time.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "fixture_dir.h"
#include "platform/image/image_codecs.h"
#include "support/small_files.h"

namespace kestrova {
namespace {

constexpr std::uint32_t kWidth = 3840, kHeight = 2160;

// A desktop-like picture: flat panels, text-like stripes and a gradient.
const std::vector<std::uint8_t>& screenshot() {
  static const std::vector<std::uint8_t> rgba = [] {
    std::vector<std::uint8_t> p(std::size_t{kWidth} * kHeight * 4);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        std::uint8_t* px = &p[(std::size_t{y} * kWidth + x) * 4];
        const bool text = (y / 14) % 3 == 0 && (x * 7 + y * 3) % 11 < 4 && x % 1200 < 900;
        px[0] = text ? 20 : static_cast<std::uint8_t>(230 - (y * 40) / kHeight);
        px[1] = text ? 20 : static_cast<std::uint8_t>(x < 400 ? 60 : 235);
        px[2] = text ? 30 : static_cast<std::uint8_t>(120 + (x * 100) / kWidth);
        px[3] = 255;
      }
    }
    return p;
  }();
  return rgba;
}

void BM_EncodeJpeg4k(benchmark::State& state) {
  const auto& rgba = screenshot();
  for (auto _ : state) {
    auto jpeg = platform::encode_jpeg({rgba, kWidth, kHeight, std::size_t{kWidth} * 4, 90});
    if (!jpeg) {
      state.SkipWithError(jpeg.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(jpeg->data());
    state.counters["bytes"] = static_cast<double>(jpeg->size());
  }
}
BENCHMARK(BM_EncodeJpeg4k)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_Cjpeg4k(benchmark::State& state) {
  const auto& rgba = screenshot();
  const auto ppm = bench::fixture_dir() / "screen.ppm";
  std::string bytes = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  for (std::size_t i = 0; i < rgba.size(); i += 4) bytes.append(reinterpret_cast<const char*>(&rgba[i]), 3);
  test::write_text_file(ppm, bytes);
  const std::string command = "cjpeg -quality 90 -outfile '" +
                              (bench::fixture_dir() / "screen.jpg").string() + "' '" + ppm.string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("cjpeg failed (is libjpeg-turbo-progs installed?)");
      break;
    }
  }
}
BENCHMARK(BM_Cjpeg4k)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

}  // namespace
}  // namespace kestrova
