// Preparing a capture for text recognition, file to file (decode, Lanczos3 enlargement, grey, blur and
// sharpening, grey PNG written): a small selection (200 x 100, enlarged to 1300 x 650) and a whole 4K
// display (3840 x 2160, kept at its size). The captures are made at start in a fresh temporary folder.

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <stdlib.h>

#include <benchmark/benchmark.h>
#include <QImage>
#include <QPainter>

#include "app/capture/ocr_image.h"
#include "fixture_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

using bench::fixture_dir;

// A screen-like capture: a light page with lines of dark blocks for text.
fs::path capture_of(int width, int height) {
  const fs::path path = fixture_dir() / ("capture-" + std::to_string(width) + ".png");
  if (fs::exists(path)) return path;
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor("#f4f4f6"));
  std::minstd_rand random(7);
  for (int y = 8; y + 12 < height; y += 24) {
    for (int x = 8; x + 10 < width; x += 7 + static_cast<int>(random() % 9)) {
      const int w = 3 + static_cast<int>(random() % 6);
      for (int yy = y; yy < y + 12; ++yy)
        for (int xx = x; xx < x + w && xx < width; ++xx) image.setPixel(xx, yy, qRgb(32, 32, 40));
    }
  }
  if (!image.save(QString::fromStdString(path.string()), "PNG")) std::abort();
  return path;
}

void BM_PrepareOcrImage(benchmark::State& state) {
  const fs::path capture = capture_of(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    auto processed = prepare_ocr_image(capture);
    if (!processed) {
      state.SkipWithError("not prepared");
      return;
    }
    state.PauseTiming();
    fs::remove(*processed);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PrepareOcrImage)->Args({200, 100})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova
