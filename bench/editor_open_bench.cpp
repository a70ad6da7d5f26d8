// The editor's open of a 4K capture, in its two halves: the background half (the decoded picture made ready
// for display, and the document read beside a 20 MB history.json) and the UI thread's half (the view built,
// fitted and its snapshot made); and one zoom step at 4K (the snapshot refreshed and the image repainted at
// the new zoom into a window-sized raster). Aims: open to first paint 150 ms or less, the UI thread never
// busy 16 ms at a time, a zoom step 16 ms or less.
// End to end: the real application under Xvfb, a second instance asking it to open a 4K PNG beside a 20 MB
// history.json, from the instance's trace line to "window editor" (the canvas's first frame, the picture in
// it; first_open_ms is the first round, the others open beside editors already open; the median and p95
// over the rounds), the longest the UI thread is away from its event loop in each open (from the second
// instance's start to 300 ms after the first frame), and the resident memory an open 4K editor adds over
// the idle application (aim: 4 frames, about 133 MB).
// Build with the release preset; run build/release/bench/editor_open_bench.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <png.h>

#include <QSizeF>

#include <QImage>
#include <QPainter>

#include "app/history/history_store.h"
#include "app/windows/editor/editor_open.h"
#include "app/windows/editor/editor_view.h"
#include "platform/memory/release_memory.h"
#include "process_stats.h"
#include "support/app_trace.h"
#include "support/gui_sandbox.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

render::DecodedImage capture_4k() {
  render::DecodedImage d;
  d.width = 3840, d.height = 2160;
  d.data.resize(std::size_t{d.width} * d.height * 4);
  for (std::size_t i = 0; i < d.data.size(); ++i)
    d.data[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(i * 31 / 7);
  return d;
}

void BM_MakeEditorImage4k(benchmark::State& bench) {
  const render::DecodedImage decoded = capture_4k();
  for (auto _ : bench) {
    bench.PauseTiming();
    render::DecodedImage fresh = decoded;  // the opening hands over the decoder's pixels
    bench.ResumeTiming();
    benchmark::DoNotOptimize(make_editor_image(std::move(fresh)).display.image.get());
  }
}
BENCHMARK(BM_MakeEditorImage4k)->Unit(benchmark::kMillisecond);

void BM_OpenViewOnTheUiThread4k(benchmark::State& bench) {
  const EditorImage image = make_editor_image(capture_4k());
  for (auto _ : bench) {
    EditorOpenState state;
    state.source_path = "/shots/4k.png";
    state.image = image;
    EditorView view(std::move(state), {});
    view.update_for_render(1840, 920, 1);
    benchmark::DoNotOptimize(view.canvas_snapshot().version);
  }
}
BENCHMARK(BM_OpenViewOnTheUiThread4k)->Unit(benchmark::kMillisecond);

void BM_ZoomStepRepaint4k(benchmark::State& bench) {
  EditorOpenState state;
  state.image = make_editor_image(capture_4k());
  EditorView view(std::move(state), {});
  view.update_for_render(1840, 920, 1);
  QImage window(1840, 920, QImage::Format_ARGB32_Premultiplied);
  float step = 0.1F;
  for (auto _ : bench) {
    if (!view.set_editor_zoom(view.zoom() + step)) step = -step, view.set_editor_zoom(view.zoom() + step);
    view.refresh_canvas();
    const auto& s = view.canvas_snapshot();
    QPainter painter(&window);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(
        QRectF(0, 0, s.render.image_width * s.render.zoom, s.render.image_height * s.render.zoom),
        *s.display_image.image);
  }
}
BENCHMARK(BM_ZoomStepRepaint4k)->Unit(benchmark::kMillisecond);

// 40000 entries of one mark each: about 20 MB.
void write_big_history(const fs::path& dir) {
  fs::create_directories(dir);
  std::vector<HistoryItem> items;
  const std::string marks =
      R"({"annotations": [{"type": "rectangle", "id": "ann-1", "x": 1, "y": 2, "width": 3, "height": 4, "stroke": "#FF3B30", "strokeWidth": 3}]})";
  for (int i = 0; i < 40000; ++i) {
    HistoryItem item;
    item.id = fmt::format("id-{}", i);
    item.original_path = fmt::format("/home/user/Pictures/Kestrova/Screenshot {:06}.png", i);
    item.editor_state = Json::parse(marks);
    items.push_back(std::move(item));
  }
  (void)write_history_items(history_json_path(dir), items);
}

// The document of the last entry beside a 20 MB history.json: 0, a store that has not seen the index yet
// (it learns the layout); 1, the store once it knows the layout (the running application after its
// start-up warm-up or its own writes); 2, the whole index read and parsed.
void BM_DocumentBeside20MbHistory(benchmark::State& bench) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("kestrova-editor-bench-{}", ::getpid());
  write_big_history(dir);
  bench.counters["history MB"] = static_cast<double>(fs::file_size(history_json_path(dir))) / 1e6;
  const std::string path = "/home/user/Pictures/Kestrova/Screenshot 039999.png";
  const auto mode = bench.range(0);
  HistoryStore warm(dir);
  warm.learn_index_layout();
  for (auto _ : bench) {
    if (mode == 0) {
      HistoryStore cold(dir);
      benchmark::DoNotOptimize(cold.find_editor_state(path).has_value());
    } else if (mode == 1) {
      benchmark::DoNotOptimize(warm.find_editor_state(path).has_value());
    } else {
      benchmark::DoNotOptimize(read_history_items(history_json_path(dir)).has_value());
    }
  }
  bench.SetLabel(mode == 0 ? "cold store" : mode == 1 ? "layout known" : "whole read");
  fs::remove_all(dir);
}
BENCHMARK(BM_DocumentBeside20MbHistory)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A 4K picture: 16 bits a channel as ImageMagick writes a gradient (0), or 8-bit RGBA as a capture is
// written (1).
bool write_4k_png(const fs::path& shot, bool capture_depth) {
  std::vector<std::string> command{"convert", "-size", "3840x2160", "gradient:#3366cc-#cc6633",
                                   "-swirl",  "90"};
  if (capture_depth) command.insert(command.end(), {"-alpha", "on", "-depth", "8", "PNG32:" + shot.string()});
  if (!capture_depth) command.push_back(shot.string());
  return test::run_command(command).exit_code == 0;
}

// The picture decoded and made ready for display, as the opening's background job does.
void BM_DecodeForDisplay4k(benchmark::State& bench) {
  test::TempDir dir;
  const fs::path shot = dir.path() / "4k.png";
  if (!write_4k_png(shot, bench.range(0) == 1)) {
    bench.SkipWithError("no 4K picture");
    return;
  }
  for (auto _ : bench) benchmark::DoNotOptimize(decode_image_for_display(shot.string()).has_value());
  bench.SetLabel(bench.range(0) == 1 ? "8-bit RGBA" : "16-bit RGB");
}
BENCHMARK(BM_DecodeForDisplay4k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// libpng alone on the capture-depth picture, read from memory into a new buffer with the transforms our
// reader asks of it for 8-bit RGBA (arg 0), beside our decoder on the same file (arg 1): what of the decode
// is the library's own. Each round starts with the freed memory given back, so both write into new pages,
// as an editor's first open does (their faults are a good part of a 4K decode).
bool libpng_alone(const std::vector<std::uint8_t>& file) {
  struct Source {
    const std::vector<std::uint8_t>* bytes;
    std::size_t at = 0;
  } source{&file};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  std::unique_ptr<std::uint8_t[]> pixels;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, [](png_structp p, png_bytep out, png_size_t count) {
    auto* s = static_cast<Source*>(png_get_io_ptr(p));
    if (count > s->bytes->size() - s->at) png_error(p, "truncated");
    std::memcpy(out, s->bytes->data() + s->at, count);
    s->at += count;
  });
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_set_strip_16(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  pixels.reset(new std::uint8_t[std::size_t{w} * h * 4]);  // left uninitialised, as libpng fills it
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels.get() + std::size_t{y} * w * 4;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

void BM_DecodePng4kAloneAndOurs(benchmark::State& bench) {
  test::TempDir dir;
  const fs::path shot = dir.path() / "4k.png";
  if (!write_4k_png(shot, true)) {
    bench.SkipWithError("no 4K picture");
    return;
  }
  auto file = platform::read_regular_file(shot.string());
  if (!file) {
    bench.SkipWithError("no file");
    return;
  }
  for (auto _ : bench) {
    bench.PauseTiming();
    platform::release_process_memory();
    bench.ResumeTiming();
    if (bench.range(0) == 0) {
      benchmark::DoNotOptimize(libpng_alone(*file));
    } else {
      benchmark::DoNotOptimize(render::decode_image_file(shot.string(), /*for_editor=*/true).has_value());
    }
  }
  bench.SetLabel(bench.range(0) == 0 ? "libpng alone" : "ours");
}
BENCHMARK(BM_DecodePng4kAloneAndOurs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OpenToFirstPaintInTheApplication4k(benchmark::State& bench) {
  test::XvfbServer x(1920, 1080);
  test::GuiSandbox sandbox;
  write_big_history(sandbox.config_dir());
  const fs::path shot = sandbox.root() / "4k.png";
  if (!write_4k_png(shot, bench.range(0) == 1)) {
    bench.SkipWithError("no 4K picture");
    return;
  }
  bench.SetLabel(bench.range(0) == 1 ? "8-bit RGBA" : "16-bit RGB");
  auto options = sandbox.gui_options();
  for (const auto& [k, v] : x.env()) options.env[k] = v;
  test::Subprocess app({KESTROVA_BINARY}, options);
  if (!test::wait_for_trace(sandbox.app_trace(), "startup", "done")) {
    bench.SkipWithError("no start-up trace");
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the daemon's ready and the prewarm settle
  const double idle_mib = bench::rss_mib(app.pid());
  std::vector<double> open_ms, busy_ms;
  double widest_paint_ms = 0;  // the longest first frame's paint
  double open_mib = 0;
  bench::UiBusyWatch ui(app.pid());
  for (auto _ : bench) {
    const std::size_t before = test::trace_texts(sandbox.app_trace()).size();
    (void)ui.take_longest_ms();
    test::Subprocess second({KESTROVA_BINARY, shot.string()}, options);
    (void)second.wait(std::chrono::seconds(20));
    // The instance line and the next editor's first frame after it.
    std::optional<std::chrono::nanoseconds> asked, painted;
    std::optional<double> first_paint_ms;
    for (int i = 0; i < 400 && !painted; ++i) {
      const auto lines = test::read_app_trace(sandbox.app_trace());
      for (std::size_t n = before; n < lines.size(); ++n) {
        if (!asked && lines[n].kind == "instance") asked = lines[n].at;
        // The first frame's paint (traced just before it) is the longest the UI thread is busy in an open.
        if (asked && !painted && lines[n].kind == "editor-paint")
          first_paint_ms = std::strtod(lines[n].detail.c_str(), nullptr) / 1000;
        if (asked && lines[n].kind == "window" && lines[n].detail == "editor") painted = lines[n].at;
      }
      if (!painted) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!asked || !painted) {
      bench.SkipWithError("no editor trace");
      break;
    }
    open_ms.push_back(std::chrono::duration<double, std::milli>(*painted - *asked).count());
    widest_paint_ms = std::max(widest_paint_ms, first_paint_ms.value_or(0));
    // The frames just after the first (the stage raster landing) belong to the open too.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    busy_ms.push_back(ui.take_longest_ms());
    // Memory after the first editor settled; later rounds open further editors beside it.
    if (open_ms.size() == 1) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      open_mib = bench::rss_mib(app.pid());
    }
  }
  // The first open is the one beside no other editor; the median over all rounds.
  if (!open_ms.empty()) bench.counters["first_open_ms"] = open_ms.front();
  std::sort(open_ms.begin(), open_ms.end());
  if (!open_ms.empty()) {
    bench.counters["open_to_first_paint_ms"] = open_ms[open_ms.size() / 2];
    bench.counters["open_p95_ms"] = open_ms[std::min(open_ms.size() - 1, open_ms.size() * 95 / 100)];
  }
  bench.counters["first_frame_paint_max_ms"] = widest_paint_ms;
  // The UI thread's longest stretch away from its event loop in each open: the median and the largest.
  std::sort(busy_ms.begin(), busy_ms.end());
  if (!busy_ms.empty()) {
    bench.counters["ui_busy_p50_ms"] = busy_ms[busy_ms.size() / 2];
    bench.counters["ui_busy_max_ms"] = busy_ms.back();
  }
  bench.counters["idle_mib"] = idle_mib;
  bench.counters["open_editor_adds_mib"] = open_mib - idle_mib;
  ::kill(app.pid(), SIGTERM);
  (void)app.wait(std::chrono::seconds(20));
}
BENCHMARK(BM_OpenToFirstPaintInTheApplication4k)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// The same watch over Qt alone: a bare application (bench/bare_window.cpp) on the same display shows ten
// windows of the size the editor opens a 4K capture with, one after another, beside those already open, each
// filled once and shown, raised and activated. What the editor's open adds to the UI thread's longest busy
// stretch is the difference; what Qt and the X server take for any window is this.
void BM_BareQtWindowOfTheEditorsSize(benchmark::State& bench) {
  test::XvfbServer x(1920, 1080);
  const EditorWindowSize size = editor_window_size(3840, 2160, QSizeF(1920, 1080), std::nullopt);
  test::SubprocessOptions options;
  for (const auto& [k, v] : x.env()) options.env[k] = v;
  test::Subprocess app({KESTROVA_BARE_WINDOW}, options);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::vector<double> busy_ms;
  bench::UiBusyWatch ui(app.pid());
  for (auto _ : bench) {
    (void)ui.take_longest_ms();
    (void)app.write(fmt::format("{} {}\n", static_cast<int>(size.width), static_cast<int>(size.height)));
    if (app.read_line(std::chrono::seconds(10)) != "painted") {
      bench.SkipWithError("no paint");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    busy_ms.push_back(ui.take_longest_ms());
  }
  std::sort(busy_ms.begin(), busy_ms.end());
  if (!busy_ms.empty()) {
    bench.counters["ui_busy_p50_ms"] = busy_ms[busy_ms.size() / 2];
    bench.counters["ui_busy_max_ms"] = busy_ms.back();
  }
  bench.counters["width"] = size.width;
  bench.counters["height"] = size.height;
  app.close_stdin();
  (void)app.wait(std::chrono::seconds(10));
}
BENCHMARK(BM_BareQtWindowOfTheEditorsSize)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova
