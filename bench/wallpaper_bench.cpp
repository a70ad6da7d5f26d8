// The wallpaper and the editor preview at 4K: a blurred, grained background cold and from the cache, the
// blur alone, a large card's shadow on both roads, an artwork raster, preview frames of 200 marks, and the
// editor's stage raster job cold and after a padding change.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <ctime>
#include <memory>

#include "app/render/blur.h"
#include "app/render/decoration.h"
#include "app/render/path_shapes.h"
#include "app/render/render_caches.h"
#include "app/render/wallpaper.h"
#include "app/render/wallpaper_svg.h"
#include "app/windows/editor/editor_actions.h"
#include "app/windows/editor/editor_view.h"
#include "app/windows/editor/stage/preview_raster.h"
#include "platform/thread/scoped_workers.h"
#include "two_hundred_marks.h"

namespace kestrova {
namespace {

WallpaperSettings blurred_background() {
  WallpaperSettings s;
  s.gradient = GradientOption{"custom", {"#7f1d1d", "#dc2626", "#fca5a5"}, 135};
  s.background_blur = 100;
  s.noise = 30;
  return s;
}

void BM_Background4kCold(benchmark::State& state) {
  const WallpaperSettings s = blurred_background();
  render::RenderCaches caches;
  for (auto _ : state) {
    render::clear_background_cache(caches.backgrounds);
    auto canvas = render::Canvas::create(3840, 2160);
    render::paint_wallpaper_background(caches, *canvas, s, 3840, 2160, std::nullopt);
    benchmark::DoNotOptimize(canvas->pixmap().data());
  }
}
BENCHMARK(BM_Background4kCold)->Unit(benchmark::kMillisecond);

// The blurred background alone (painted, blurred, no noise, no cache), and the exact padded blur alone on
// the offscreen the exact road blurs (4K and 150 pixels a side).
void BM_BlurredBackground4k(benchmark::State& state) {
  WallpaperSettings s = blurred_background();
  s.noise = 0;
  render::RenderCaches caches;
  auto canvas = render::Canvas::create(3840, 2160);
  for (auto _ : state) {
    render::draw_wallpaper_blurred(caches, *canvas, s, 3840, 2160, std::nullopt);
    benchmark::DoNotOptimize(canvas->pixmap().data());
  }
}
BENCHMARK(BM_BlurredBackground4k)->Unit(benchmark::kMillisecond);

void BM_PaddedBlur4k(benchmark::State& state) {
  auto pixmap = render::Pixmap::create(4140, 2460);
  for (std::size_t i = 0; i < pixmap->byte_size(); ++i) pixmap->data()[i] = static_cast<std::uint8_t>(i * 7);
  for (auto _ : state) {
    render::blur_pixmap_padded(*pixmap, 50);
    benchmark::DoNotOptimize(pixmap->data());
  }
}
BENCHMARK(BM_PaddedBlur4k)->Unit(benchmark::kMillisecond);

// 4K is 33 MB, above the cache's 24 MiB: a cache hit is measured at 2560 × 1440.
void BM_BackgroundWarm(benchmark::State& state) {
  const WallpaperSettings s = blurred_background();
  render::RenderCaches caches;
  auto canvas = render::Canvas::create(2560, 1440);
  render::paint_wallpaper_background(caches, *canvas, s, 2560, 1440, std::nullopt);
  for (auto _ : state) {
    render::paint_wallpaper_background(caches, *canvas, s, 2560, 1440, std::nullopt);
    benchmark::DoNotOptimize(canvas->pixmap().data());
  }
}
BENCHMARK(BM_BackgroundWarm)->Unit(benchmark::kMillisecond);

void BM_CardShadow(benchmark::State& state) {
  const bool nine_slice = state.range(0) == 1;
  const auto shadow = *render::wallpaper_shadow(100);
  const render::RectF card{100, 100, 4000, 3000};
  auto canvas = render::Canvas::create(4200, 3200);
  const auto path = *build_rounded_rect_path(card.x, card.y, card.width, card.height, 24);
  for (auto _ : state) {
    if (nine_slice) {
      benchmark::DoNotOptimize(
          render::draw_rect_shadow(*canvas, card, 24, shadow, render::Color{1, 1, 1, 1}));
    } else {
      canvas->save();
      canvas->shadow = shadow;
      canvas->fill_path(path, render::Color{1, 1, 1, 1});
      canvas->restore();
    }
  }
  state.SetLabel(nine_slice ? "nine-slice" : "canvas shadow");
}
BENCHMARK(BM_CardShadow)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_ArtworkCold(benchmark::State& state) {
  WallpaperSvgCache rasters;
  for (auto _ : state) {
    clear_wallpaper_svg_cache(rasters);
    benchmark::DoNotOptimize(render_wallpaper_svg_cached(rasters, "arctic-aurora", 300));
  }
}
BENCHMARK(BM_ArtworkCold)->Unit(benchmark::kMillisecond);

class NullPainter final : public PreviewPainter {
 public:
  void paint_image(const render::DisplayImage&, const QRectF&) override {}
  void paint_quad(const QRectF&, render::Color, double, render::Color, double) override {}
  void paint_path(const QPainterPath&, render::Color) override {}
  void release_image(const render::DisplayImage&) override {}
};

CanvasRenderState two_hundred_marks() {
  CanvasRenderState s;
  s.image_width = 3840;
  s.image_height = 2160;
  s.annotations = bench::two_hundred_marks();
  return s;
}

// Range 0: unchanged frames; 1: one mark appended a frame; 2: the middle mark (a pen stroke) dragged.
void BM_Preview200Marks(benchmark::State& state) {
  platform::ParallelismOverride two(2);
  CanvasRenderState s = two_hundred_marks();
  PreviewRasterCaches caches;
  NullPainter painter;
  if (state.range(0) == 2) {
    s.selected_ids = {"100"};
    s.drag_in_progress = true;
  }
  prepare_preview_raster(painter, caches, 0, 0, s, render::Color{0, 0, 1, 1});
  int n = 0;
  for (auto _ : state) {
    if (state.range(0) == 1) {
      state.PauseTiming();
      s.annotations.push_back(
          Annotation::Rectangle{"new" + std::to_string(n), double(n % 3000), 500, 60, 40, "#000000", 2, {}});
      state.ResumeTiming();
    } else if (state.range(0) == 2) {
      s.annotations[100].translate(2, 1);
    }
    prepare_preview_raster(painter, caches, 0, 0, s, render::Color{0, 0, 1, 1});
    ++n;
  }
  state.counters["groups"] = static_cast<double>(caches.counters().groups_rasterised);
  state.counters["marks_drawn"] = static_cast<double>(caches.counters().marks_drawn);
  state.counters["singles"] = static_cast<double>(caches.counters().singles_rasterised);
  state.counters["outlines"] = static_cast<double>(caches.counters().outlines_rasterised);
}
BENCHMARK(BM_Preview200Marks)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A 4K capture in gradient, blur, noise, shadow and a window frame, through the caches a window's jobs
// keep. Range 0: every job with empty caches; 1: the padding alternates between two values with the caches
// kept, as while a slider moves to and fro; 2: a new padding every job, as while a slider is dragged one way.
// These count jobs finished, each converted for display; what the user sees during a drag (the rasters the
// window's canvas paints, with the UI thread's share of the machine) is bench/stage_drag_bench.cpp's.
void BM_StageRaster4k(benchmark::State& state) {
  auto image = std::make_shared<render::RgbaImage>();
  image->width = 3840, image->height = 2160;
  // Opaque, as every screen capture is.
  image->pixels.resize(std::size_t{3840} * 2160 * 4);
  for (std::size_t i = 0; i < image->pixels.size(); ++i)
    image->pixels[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(i / 4 % 3840 / 16 + i % 4 * 40);
  StageRasterRequest request{image, blurred_background(), {}, 1, 1, 3840, 2160};
  request.wallpaper.padding = 80;
  request.wallpaper.shadow = 40;
  request.wallpaper.window_frame.style = "macos-dark";
  render::RenderCaches caches;
  StageRasterCaches stage;
  (void)render_stage_raster(caches, &stage, request);
  int n = 0;
  // The whole process's CPU time (every worker's), which the shared machine's load hardly changes.
  const std::clock_t cpu0 = std::clock();
  for (auto _ : state) {
    if (state.range(0) == 0) {
      state.PauseTiming();
      render::clear_render_caches(caches);
      stage.clear();
      state.ResumeTiming();
    } else if (state.range(0) == 1) {
      request.wallpaper.padding = ++n % 2 == 0 ? 80 : 96;
    } else {
      request.wallpaper.padding = 80 + ++n % 64;
    }
    benchmark::DoNotOptimize(render_stage_raster(caches, &stage, request).composite);
  }
  state.counters["cpu_ms"] = benchmark::Counter(static_cast<double>(std::clock() - cpu0) * 1000.0 /
                                                CLOCKS_PER_SEC / static_cast<double>(state.iterations()));
  state.SetLabel(state.range(0) == 0 ? "cold" : state.range(0) == 1 ? "padding to and fro" : "padding drag");
}
BENCHMARK(BM_StageRaster4k)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The same wallpaper's background alone, blurred and grained, for the 4K composition (at most 1024 px a
// side): what a stage job adds once per background, blur and noise, beside the cold job above.
void BM_StageBackgroundAlone4k(benchmark::State& state) {
  StageRasterRequest request{nullptr, blurred_background(), {}, 1, 1, 3840, 2160};
  render::RenderCaches caches;
  for (auto _ : state) benchmark::DoNotOptimize(render_stage_background(caches, request, 4000, 2320));
}
BENCHMARK(BM_StageBackgroundAlone4k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova

int main(int argc, char** argv) {
  static int qt_argc = 1;
  static char name[] = "wallpaper-bench";
  static char* qt_argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(qt_argc, qt_argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
