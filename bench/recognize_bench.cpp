// Text recognition of a full-HD capture and of a screen of two columns beside the tesseract command line,
// QR detection in its worst case (8192 × 8192 with no code, every pass runs) and on a 4K capture holding
// one code. Fixtures are made at start with ImageMagick and qrencode in a fresh temporary folder.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>

#include <benchmark/benchmark.h>

#include "app/capture/ocr_image.h"
#include "common/qrcode/qr_detect.h"
#include "daemon/modules/ocr.h"
#include "fixture_dir.h"
#include "platform/image/image_decode.h"
#include "support/text_distance.h"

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

// A 1080p screen of two columns of text (25 lines each, 13 px DejaVu Sans, dark grey on near white): the
// truth is the left column's lines top to bottom, then the right column's.
std::vector<std::string> write_two_columns(const std::string& path) {
  static constexpr const char* kWords[] = {
      "the",    "quick",  "brown",  "fox",     "jumps",    "over",    "lazy",    "dog",
      "river",  "stone",  "window", "capture", "screen",   "column",  "paper",   "light",
      "sound",  "music",  "green",  "orange",  "purple",   "silver",  "morning", "evening",
      "winter", "summer", "garden", "market",  "letter",   "number",  "simple",  "travel",
      "health", "planet", "forest", "ocean",   "mountain", "valley",  "bridge",  "castle",
      "engine", "signal", "camera", "record",  "editor",   "picture", "memory",  "folder",
      "button", "a",      "of",     "to",      "in",       "is",      "it"};
  std::mt19937 random(11);
  std::vector<std::string> truth;
  std::string command =
      "convert -size 1920x1080 xc:'#fafafa' -font DejaVu-Sans -pointsize 13 -fill '#333333'";
  for (const int x : {48, 988}) {
    for (int i = 0; i < 25; ++i) {
      std::string line;
      for (;;) {
        const std::string word = kWords[random() % std::size(kWords)];
        if (line.size() + 1 + word.size() > 118) break;
        line += (line.empty() ? "" : " ") + word;
      }
      line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
      line += '.';
      command += " -annotate +" + std::to_string(x) + "+" + std::to_string(60 + i * 40) + " '" + line + "'";
      truth.push_back(line);
    }
  }
  run(command + " '" + path + "'");
  return truth;
}

// Character errors of `got` against `want` over the length of `want`.
double character_errors(const std::string& got, const std::string& want) {
  return want.empty() ? 0
                      : static_cast<double>(test::edit_distance(test::squeezed(got), want)) /
                            static_cast<double>(want.size());
}

// Lines that run the two columns together: every line of the page has one full stop, at its end.
int joined_lines(const std::string& text) {
  int joined = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::string words = test::squeezed(line);
    const auto stop = words.find('.');
    if (stop != std::string::npos && stop + 2 < words.size()) ++joined;
  }
  return joined;
}

// Text recognition of a 1080p screen of two columns as the application runs it (the capture prepared:
// grey and sharpened; then the daemon's recognition) beside the tesseract command line on the capture
// itself (Debian's, run here only to be measured) with its defaults and with one thread as ours has,
// the runs interleaved, and with one thread on the picture our engine reads (the engine alone on the same
// work).
// Counters: times, ratios to the faster command line and to the engine alone, lines that join the two
// columns, and character errors against the page's text in reading order.
void BM_OcrTwoColumnsBesideTheCommandLine(benchmark::State& state) {
  const fs::path capture = fixture_dir() / "two-columns.png";
  const std::vector<std::string> truth = write_two_columns(capture.string());
  std::string want;
  for (const auto& line : truth) want += (want.empty() ? "" : " ") + line;
  const bool have_cli = std::system("command -v tesseract > /dev/null 2>&1") == 0;
  if (!have_cli) std::fprintf(stderr, "tesseract is not installed: measuring ours alone\n");
  std::vector<double> ours_ms, cli_ms, cli_one_ms, cli_prepared_ms;
  std::string ours_text, cli_text;
  using Clock = std::chrono::steady_clock;
  auto ms_since = [](Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  for (auto _ : state) {
    auto start = Clock::now();
    std::error_code ignored;
    fs::remove(fixture_dir() / "two-columns-processed.png", ignored);
    const auto prepared = prepare_ocr_image(capture);
    if (!prepared) return state.SkipWithError("no prepared image");
    auto text = recognize_image_text(prepared->string());
    ours_ms.push_back(ms_since(start));
    if (!text) return state.SkipWithError(text.error().c_str());
    ours_text = *text;
    if (!have_cli) continue;
    const std::string out = (fixture_dir() / "cli").string();
    // The engine alone on the same work: the picture the daemon hands it (the prepared capture enlarged
    // to 2600 pixels on its longer side, at 192 dpi), made beforehand.
    const std::string enlarged = out + "-enlarged.png";
    run("convert '" + prepared->string() + "' -resize 2600x2600 '" + enlarged + "'");
    start = Clock::now();
    run("OMP_THREAD_LIMIT=1 tesseract '" + enlarged + "' '" + out + "-enlarged' --dpi 192 > /dev/null 2>&1");
    cli_prepared_ms.push_back(ms_since(start));
    start = Clock::now();
    run("tesseract '" + capture.string() + "' '" + out + "' > /dev/null 2>&1");
    cli_ms.push_back(ms_since(start));
    start = Clock::now();
    run("OMP_THREAD_LIMIT=1 tesseract '" + capture.string() + "' '" + out + "' > /dev/null 2>&1");
    cli_one_ms.push_back(ms_since(start));
    std::ifstream in(out + ".txt");
    cli_text.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["ms"] = median(ours_ms);
  state.counters["joined_lines"] = joined_lines(ours_text);
  state.counters["cer_pct"] = 100 * character_errors(ours_text, want);
  if (!have_cli) return;
  state.counters["cli_ms"] = median(cli_ms);
  state.counters["cli_one_thread_ms"] = median(cli_one_ms);
  state.counters["time_ratio"] = median(ours_ms) / std::min(median(cli_ms), median(cli_one_ms));
  state.counters["cli_on_ours_one_thread_ms"] = median(cli_prepared_ms);
  state.counters["engine_ratio"] = median(ours_ms) / median(cli_prepared_ms);
  state.counters["cli_joined_lines"] = joined_lines(cli_text);
  state.counters["cli_cer_pct"] = 100 * character_errors(cli_text, want);
}
BENCHMARK(BM_OcrTwoColumnsBesideTheCommandLine)->Unit(benchmark::kMillisecond)->Iterations(3);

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
