// The wallpaper sheet under Qt's offscreen platform: a render that changes only a slider's value (a padding
// drag), one that rebuilds the sheet (a background picked), the artwork tiles from a warm raster cache and
// the desktop tile's thumbnail of a 4K picture once decoded. Aim: each render within a 16 ms frame, the
// tiles ready within 100 ms of opening.
// Build with the release preset; run build/release/bench/wallpaper_sheet_bench.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>

#include "app/render/render_caches.h"
#include "app/render/wallpaper_svg.h"
#include "app/windows/editor/wallpaper_sheet.h"

namespace kestrova {
namespace {

QApplication& app() {
  static int argc = 1;
  static char name[] = "wallpaper-sheet-bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication instance(argc, argv);
  return instance;
}

struct Sheet {
  QApplication& qt = app();  // before any widget
  std::shared_ptr<render::RenderCaches> caches = std::make_shared<render::RenderCaches>();
  WallpaperSheetState state;
  WallpaperSheetProps props{
      .state = &state, .wallpaper = {}, .config = {}, .spacing_enabled = true, .desktop_supported = true};
  WallpaperSheet sheet{caches, [](const EditorOptionEvent&) {}, nullptr};
  Sheet() {
    sheet.resize(320, 1000);
    sheet.slide_in();
    sheet.show_props(props);
  }
};

void BM_PaddingDragRender(benchmark::State& bench) {
  Sheet s;
  double padding = 0;
  for (auto _ : bench) {
    s.props.wallpaper.padding = padding = padding > 290 ? 0 : padding + 1.25;
    s.sheet.show_props(s.props);
  }
}
BENCHMARK(BM_PaddingDragRender)->Unit(benchmark::kMicrosecond);

void BM_BackgroundPickRender(benchmark::State& bench) {
  Sheet s;
  bool flip = false;
  for (auto _ : bench) {
    flip = !flip;
    s.props.wallpaper.gradient = GradientOption{flip ? "sunset" : "ocean", {"#f97316", "#db2777"}, 135};
    s.sheet.show_props(s.props);
  }
}
BENCHMARK(BM_BackgroundPickRender)->Unit(benchmark::kMillisecond);

void BM_ArtworkTilesWarm(benchmark::State& bench) {
  render::RenderCaches caches;
  for (const auto& art : builtin_wallpaper_svgs())
    (void)render_wallpaper_svg_cached(caches.wallpaper_svgs, art.id, 49.6F);
  for (auto _ : bench) {
    for (const auto& art : builtin_wallpaper_svgs())
      benchmark::DoNotOptimize(render_wallpaper_svg_cached(caches.wallpaper_svgs, art.id, 49.6F));
  }
}
BENCHMARK(BM_ArtworkTilesWarm)->Unit(benchmark::kMicrosecond);

void BM_DesktopThumbnailOf4kWarm(benchmark::State& bench) {
  (void)app();
  QImage picture(3840, 2160, QImage::Format_ARGB32);
  picture.fill(QColor("#5a0fc8"));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  const std::string url = "data:image/png;base64," + bytes.toBase64().toStdString();
  render::RenderCaches caches;
  (void)decode_wallpaper_image(caches, url, kSheetTileSize);
  for (auto _ : bench) benchmark::DoNotOptimize(decode_wallpaper_image(caches, url, kSheetTileSize));
}
BENCHMARK(BM_DesktopThumbnailOf4kWarm)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova
