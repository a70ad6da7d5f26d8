// The PNG encoder on a corpus, one table: for a page of text (1920x1080 and a tall 1920x8000 scroll
// capture), a UI-like test card, a smooth gradient and a photo-like picture (a gradient with film grain),
// the file size and encoding time at each zlib level, against libpng's defaults (level 6, its adaptive
// filters) on the same pixels. The corpus is drawn by ffmpeg's lavfi sources. Then `maim -u` taking a
// 1080p screenshot of a private Xvfb, the time a user waits for a capture elsewhere.
// Build with the release preset; run build/release/bench/png_encode_bench.

#include <png.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/image/png_encoder.h"
#include "platform/thread/worker_pool.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> bgra;
};

// ffmpeg's lavfi `source` (with `filters`), one frame as BGRA.
Image draw(const std::string& source, const std::string& filters, std::uint32_t w, std::uint32_t h) {
  const std::string graph = source + (filters.empty() ? "" : "," + filters);
  auto r = test::run_command({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", graph, "-frames:v", "1",
                              "-s", std::to_string(w) + "x" + std::to_string(h), "-f", "rawvideo", "-pix_fmt",
                              "bgra", "-"});
  Image image{w, h, std::vector<std::uint8_t>(r.out.begin(), r.out.end())};
  if (image.bgra.size() != std::size_t{w} * h * 4) image.bgra.assign(std::size_t{w} * h * 4, 0);
  return image;
}

std::string text_page(std::uint32_t h) {
  return "color=c=0xf6f6f6:s=1920x" + std::to_string(h) +
         ",drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:textfile=/usr/share/"
         "common-licenses/"
         "GPL-3:fontsize=15:fontcolor=0x202020:x=20:y=10:line_spacing=3";
}

const std::map<std::string, Image>& corpus() {
  static const std::map<std::string, Image> images = {
      {"text_1080p", draw(text_page(1080), "", 1920, 1080)},
      {"text_tall", draw(text_page(8000), "", 1920, 8000)},
      {"ui_card", draw("testsrc2=s=1920x1080", "", 1920, 1080)},
      {"gradient", draw("gradients=s=1920x1080:n=3", "", 1920, 1080)},
      {"photo_grain", draw("gradients=s=1920x1080:n=5", "noise=alls=14:allf=u", 1920, 1080)},
  };
  return images;
}

std::size_t ours(platform::WorkerPool& pool, const Image& image, int level) {
  std::size_t bytes = 0;
  const std::size_t stride = std::size_t{image.width} * 4;
  auto r = platform::encode_png(
      pool, {image.width, image.height, platform::PngSourceOrder::Bgra, platform::PngChannels::Rgb},
      [&](std::uint32_t first, std::uint32_t, std::uint8_t*) { return image.bgra.data() + first * stride; },
      [&](std::span<const std::uint8_t> b) -> std::expected<void, std::string> {
        bytes += b.size();
        return {};
      },
      platform::PngEncodeOptions{.level = level});
  return r ? bytes : 0;
}

std::size_t libpng_defaults(const Image& image) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::size_t bytes = 0;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return 0;
  }
  png_set_write_fn(
      png, &bytes,
      [](png_structp p, png_bytep, png_size_t n) { *static_cast<std::size_t*>(png_get_io_ptr(p)) += n; },
      nullptr);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (std::uint32_t y = 0; y < image.height; ++y)
    png_write_row(png, image.bgra.data() + std::size_t{y} * image.width * 4);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

void BM_Ours(benchmark::State& state, std::string name, int level) {
  const Image& image = corpus().at(name);
  platform::WorkerPool pool(4);
  std::size_t bytes = 0;
  for (auto _ : state) bytes = ours(pool, image, level);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["x_libpng"] = static_cast<double>(bytes) / static_cast<double>(libpng_defaults(image));
}

void BM_Libpng(benchmark::State& state, std::string name) {
  const Image& image = corpus().at(name);
  std::size_t bytes = 0;
  for (auto _ : state) bytes = libpng_defaults(image);
  state.counters["bytes"] = static_cast<double>(bytes);
}

// maim's whole screenshot of a 1080p screen to a PNG file (`-u`: no cursor), per capture.
void BM_Maim1080p(benchmark::State& state) {
  test::XvfbServer x(1920, 1080);
  test::TempDir dir;
  const std::string out = (dir.path() / "maim.png").string();
  for (auto _ : state) {
    auto r = test::run_command({"maim", "-u", out}, x.env());
    if (r.exit_code != 0) state.SkipWithError(r.err.c_str());
  }
}

void register_all() {
  for (const char* name : {"text_1080p", "text_tall", "ui_card", "gradient", "photo_grain"}) {
    for (int level : {1, 3, 4, 6}) {
      benchmark::RegisterBenchmark((std::string("Ours/") + name + "/level" + std::to_string(level)).c_str(),
                                   BM_Ours, std::string(name), level)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    benchmark::RegisterBenchmark((std::string("Libpng/") + name).c_str(), BM_Libpng, std::string(name))
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("Maim/1080p", BM_Maim1080p)->Unit(benchmark::kMillisecond)->Iterations(10);
}
const int registered = (register_all(), 0);

}  // namespace
}  // namespace kestrova
