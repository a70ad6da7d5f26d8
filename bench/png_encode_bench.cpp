// The PNG encoder on a corpus, one table: a page of black text on white (1920x1080), a terminal, a UI
// window, a smooth two-colour gradient, a photo-like picture (a blurred fractal with film grain) and a tall
// scroll page (1920x8000). For each, our file in the smallest form the pixels allow against ImageMagick's
// `convert` with its defaults and `optipng -o2` on the same pixels (x_magick, x_optipng: our size over
// theirs), and against our RGB file, the form written before the colour type was chosen (x_rgb); `Rgb/` times
// that encoding. Every file of ours passes pngcheck and decodes to the same pixels as ImageMagick's (ae, the
// pixels that differ, is 0). The corpus is drawn by ffmpeg's lavfi sources. Then `maim -u` taking a 1080p
// screenshot of a private Xvfb, the time a user waits for a capture elsewhere.
// Build with the release preset; run pinned, e.g. `taskset -c 0-3 build/release/bench/png_encode_bench`.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

const std::string kFont = "fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kMono = "fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const std::string kText = "textfile=/usr/share/common-licenses/GPL-3";

std::string text_page(std::uint32_t h) {
  return "color=c=white:s=1920x" + std::to_string(h) + ",drawtext=" + kFont + ":" + kText +
         ":fontsize=15:fontcolor=black:x=20:y=10:line_spacing=3";
}

// Light grey text on a dark background, a green prompt and a blue path every few lines.
std::string terminal() {
  return "color=c=0x1e1e1e:s=1920x1080,drawtext=" + kMono + ":" + kText +
         ":fontsize=14:fontcolor=0xd0d0d0:x=300:y=8:line_spacing=4,drawtext=" + kMono +
         ":text='user@host\\:':fontsize=14:fontcolor=0x4ec94e:x=8:y=8,drawtext=" + kMono +
         ":text='~/src/kestrova$ make':fontsize=14:fontcolor=0x5c9ce6:x=110:y=8,drawtext=" + kMono +
         ":text='user@host\\:':fontsize=14:fontcolor=0x4ec94e:x=8:y=500";
}

// A window: a title bar, a side list, buttons and text in a few flat colours.
std::string ui_window() {
  return "color=c=0xeff0f1:s=1920x1080,drawbox=x=0:y=0:w=1920:h=40:c=0x2b579a:t=fill,"
         "drawbox=x=0:y=40:w=320:h=1040:c=0xdcdee0:t=fill,drawbox=x=340:y=980:w=140:h=40:c=0x3daee9:t=fill,"
         "drawbox=x=500:y=980:w=140:h=40:c=0xfcfcfc:t=fill,drawbox=x=340:y=60:w=1560:h=900:c=0xffffff:t=fill,"
         "drawbox=x=340:y=60:w=1560:h=900:c=0xbdc3c7:t=2,drawtext=" +
         kFont + ":text='Settings':fontsize=18:fontcolor=white:x=12:y=10,drawtext=" + kFont + ":" + kText +
         ":fontsize=14:fontcolor=0x232627:x=360:y=80:line_spacing=5,drawtext=" + kFont +
         ":text='General\nCapture\nRecording\nShortcuts\nUpload':fontsize=16:fontcolor=0x31363b:x=20:y=60:"
         "line_spacing=18,drawtext=" +
         kFont + ":text='Apply':fontsize=16:fontcolor=white:x=385:y=990";
}

const std::map<std::string, Image>& corpus() {
  static const std::map<std::string, Image> images = {
      {"text_1080p", draw(text_page(1080), "", 1920, 1080)},
      {"terminal", draw(terminal(), "", 1920, 1080)},
      {"ui_window", draw(ui_window(), "", 1920, 1080)},
      {"gradient", draw("gradients=s=1920x1080:c0=0x203050:c1=0xe0a070:x0=0:y0=0:x1=1919:y1=1079:nb_colors=2",
                        "", 1920, 1080)},
      {"photo", draw("mandelbrot=s=1920x1080", "gblur=sigma=1.5,noise=alls=6:allf=t", 1920, 1080)},
      {"text_tall", draw(text_page(8000), "", 1920, 8000)},
  };
  return images;
}

std::vector<std::uint8_t> ours(platform::WorkerPool& pool, const Image& image, platform::PngColour colour) {
  std::vector<std::uint8_t> bytes;
  const std::size_t stride = std::size_t{image.width} * 4;
  auto r = platform::encode_png(
      pool, {image.width, image.height, platform::PngSourceOrder::Bgra, platform::PngChannels::Rgb},
      [&](std::uint32_t first, std::uint32_t, std::uint8_t*) { return image.bgra.data() + first * stride; },
      [&](std::span<const std::uint8_t> b) -> std::expected<void, std::string> {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return {};
      },
      platform::PngEncodeOptions{.colour = colour});
  return r ? bytes : std::vector<std::uint8_t>{};
}

struct Reference {
  double magick = 0, optipng = 0, rgb = 0;  // bytes
  double ae = -1;                           // pixels of our file that differ from ImageMagick's
  bool pngcheck = false;
};

std::size_t bytes_of(const std::filesystem::path& p) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}

// ImageMagick's default PNG of the pixels and optipng -o2 of that file, and our file checked against it.
const Reference& reference(const std::string& name, platform::WorkerPool& pool) {
  static std::map<std::string, Reference> done;
  if (auto it = done.find(name); it != done.end()) return it->second;
  const Image& image = corpus().at(name);
  test::TempDir dir;
  const auto raw = dir.path() / "pixels.rgb", magick = dir.path() / "magick.png",
             opti = dir.path() / "optipng.png", mine = dir.path() / "ours.png";
  {
    std::ofstream out(raw, std::ios::binary);
    for (std::size_t i = 0; i < image.bgra.size(); i += 4) {
      const char rgb[3] = {static_cast<char>(image.bgra[i + 2]), static_cast<char>(image.bgra[i + 1]),
                           static_cast<char>(image.bgra[i])};
      out.write(rgb, 3);
    }
    const auto bytes = ours(pool, image, platform::PngColour::Smallest);
    std::ofstream(mine, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string size = std::to_string(image.width) + "x" + std::to_string(image.height);
  test::run_command({"convert", "-size", size, "-depth", "8", "rgb:" + raw.string(), magick.string()});
  test::run_command({"optipng", "-quiet", "-o2", "-out", opti.string(), magick.string()});
  Reference r;
  r.magick = static_cast<double>(bytes_of(magick));
  r.optipng = static_cast<double>(bytes_of(opti));
  r.rgb = static_cast<double>(ours(pool, image, platform::PngColour::AsGiven).size());
  r.pngcheck = test::run_command({"pngcheck", "-q", mine.string()}).exit_code == 0;
  // compare prints the count of differing pixels on stderr.
  auto ae = test::run_command({"compare", "-metric", "AE", mine.string(), magick.string(), "null:"});
  try {
    r.ae = std::stod(ae.err);
  } catch (...) {
    r.ae = -1;
  }
  return done.emplace(name, r).first->second;
}

void BM_Ours(benchmark::State& state, std::string name, int threads) {
  const Image& image = corpus().at(name);
  platform::WorkerPool pool(threads);
  const Reference& ref = reference(name, pool);
  std::size_t bytes = 0;
  for (auto _ : state) bytes = ours(pool, image, platform::PngColour::Smallest).size();
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["x_magick"] = static_cast<double>(bytes) / ref.magick;
  state.counters["x_optipng"] = static_cast<double>(bytes) / ref.optipng;
  state.counters["x_rgb"] = static_cast<double>(bytes) / ref.rgb;
  state.counters["ae"] = ref.ae;
  state.counters["pngcheck"] = ref.pngcheck ? 1 : 0;
}

void BM_Rgb(benchmark::State& state, std::string name, int threads) {
  const Image& image = corpus().at(name);
  platform::WorkerPool pool(threads);
  std::size_t bytes = 0;
  for (auto _ : state) bytes = ours(pool, image, platform::PngColour::AsGiven).size();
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
  // On 4 threads (the wall time a user waits), and on the calling thread alone (threads:0), where the CPU
  // time is the whole work whatever else the machine runs.
  for (const char* name : {"text_1080p", "terminal", "ui_window", "gradient", "photo", "text_tall"}) {
    for (int threads : {4, 0}) {
      const std::string suffix = std::string(name) + "/threads:" + std::to_string(threads);
      benchmark::RegisterBenchmark(("Ours/" + suffix).c_str(), BM_Ours, std::string(name), threads)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("Rgb/" + suffix).c_str(), BM_Rgb, std::string(name), threads)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::RegisterBenchmark("Maim/1080p", BM_Maim1080p)->Unit(benchmark::kMillisecond)->Iterations(10);
}
const int registered = (register_all(), 0);

}  // namespace
}  // namespace kestrova
