// Text recognition of a full-HD capture, QR detection in its worst case (8192 × 8192 with no code, every
// pass runs) and on a 4K capture holding one code. Fixtures are made at start with ImageMagick and
// qrencode in a fresh temporary folder.

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <stdlib.h>

#include <benchmark/benchmark.h>

#include "common/qrcode/qr_detect.h"
#include "daemon/modules/ocr.h"
#include "fixture_dir.h"
#include "platform/image/image_decode.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

using bench::fixture_dir;

// Fixture commands have fixed arguments and a path of our own making: no outside text reaches the shell.
void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::abort();
}

void BM_OcrFullHdCapture(benchmark::State& state) {
  const std::string path = (fixture_dir() / "capture.png").string();
  if (!fs::exists(path)) {
    run("convert -size 1920x1080 xc:'#f4f4f6' -font DejaVu-Sans -pointsize 18 -fill '#202020' "
        "-annotate +80+120 'File  Edit  View  Window  Help' "
        "-annotate +80+200 'The daemon recognises the text of a captured area and copies it.' "
        "-annotate +80+240 'Each request runs on its own thread and answers under its own id.' "
        "-annotate +80+280 'Small captures are enlarged twice so that small text is large enough.' "
        "-pointsize 32 -annotate +80+400 'Kestrova 1920 x 1080 benchmark capture' '" +
        path + "'");
  }
  for (auto _ : state) {
    auto text = recognize_image_text(path);
    if (!text || text->empty()) state.SkipWithError("nothing recognised");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_OcrFullHdCapture)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_QrWorstCaseNoCode8192(benchmark::State& state) {
  // Noise in a range under 128 grey levels: no pass finds anything, and the stretched pass runs too.
  constexpr std::uint32_t side = 8192;
  std::vector<std::uint8_t> pixels(std::size_t{side} * side);
  std::mt19937 random(7);
  for (auto& p : pixels) p = static_cast<std::uint8_t>(60 + random() % 120);
  for (auto _ : state) {
    auto payload = detect_qr_payload(pixels.data(), pixels.size(), side, side);
    if (!payload.empty()) state.SkipWithError("found a code in noise");
  }
}
BENCHMARK(BM_QrWorstCaseNoCode8192)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Qr4kCaptureWithOneCode(benchmark::State& state) {
  const std::string code = (fixture_dir() / "code.png").string();
  run("qrencode -s 4 -o '" + code + "' 'https://example.org/kestrova/benchmark'");
  auto grey = platform::decode_grey_image(code, 1u << 26);
  if (!grey) std::abort();
  constexpr std::uint32_t w = 3840, h = 2160;
  std::vector<std::uint8_t> pixels(std::size_t{w} * h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      pixels[std::size_t{y} * w + x] = static_cast<std::uint8_t>(120 + (x + y) % 100);
  for (std::uint32_t y = 0; y < grey->height; ++y)
    for (std::uint32_t x = 0; x < grey->width; ++x)
      pixels[std::size_t{y + 1200} * w + x + 2600] = grey->pixels[std::size_t{y} * grey->width + x];
  for (auto _ : state) {
    auto payload = detect_qr_payload(pixels.data(), pixels.size(), w, h);
    if (payload != "https://example.org/kestrova/benchmark") state.SkipWithError("code not found");
  }
}
BENCHMARK(BM_Qr4kCaptureWithOneCode)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova
