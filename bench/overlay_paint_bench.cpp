// One overlay frame as the overlay window paints it at 3840 x 2160 device pixels, scale 1 and 2: the
// display's frame as the background, then the dimming, the selection with its outline and handles and the
// size label, or the colour picker's magnifier over the frozen picture. Drawn into an RGB32 image of the
// window's size (what the xcb backing store holds), so the figure is the paint alone, without the copy to
// the server. Aim: under 16 ms, one frame at 60 Hz.

#include <memory>

#include <benchmark/benchmark.h>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "app/capture/overlay_render.h"
#include "app/theme/fonts.h"
#include "support/qt_app.h"

namespace kestrova {
namespace {

constexpr int kWidth = 3840, kHeight = 2160;

QGuiApplication& qt() {
  static std::unique_ptr<QGuiApplication> app = [] {
    auto made = test::make_qt_app<QGuiApplication>();
    (void)register_embedded_fonts();
    return made;
  }();
  return *app;
}

// A busy desktop picture: gradients and a fine grid, so nothing is a flat fill.
QImage desktop_frame() {
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  for (int y = 0; y < kHeight; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < kWidth; ++x) row[x] = qRgb((x * 3) & 0xFF, (y * 5) & 0xFF, ((x ^ y) * 7) & 0xFF);
  }
  return image;
}

void paint_frames(benchmark::State& state, AreaOverlay& overlay, const QImage& frame) {
  QImage target(kWidth, kHeight, QImage::Format_RGB32);
  target.setDevicePixelRatio(overlay.display().scale);
  const OverlayColors colors = overlay_colors();
  for (auto _ : state) {
    QPainter painter(&target);
    painter.drawImage(QRectF(0, 0, kWidth / overlay.display().scale, kHeight / overlay.display().scale),
                      frame);
    paint_area_overlay(painter, overlay, colors);
    painter.end();
    benchmark::DoNotOptimize(target.constBits());
  }
}

DisplayBounds display_at(int scale) {
  return DisplayBounds{1, 0, 0, kWidth / scale, kHeight / scale, static_cast<double>(scale)};
}

void BM_OverlayFrameWithSelection(benchmark::State& state) {
  qt();
  const int scale = static_cast<int>(state.range(0));
  const QImage frame = desktop_frame();
  AreaOverlay overlay;
  overlay.reset(OverlayRequest{.role = OverlayRole::Area, .display = display_at(scale)});
  overlay.on_pointer_down({400.0f / scale, 300.0f / scale});
  overlay.on_pointer_move({2600.0f / scale, 1500.0f / scale});
  paint_frames(state, overlay, frame);
}
BENCHMARK(BM_OverlayFrameWithSelection)->ArgName("scale")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_OverlayFrameWithMagnifier(benchmark::State& state) {
  qt();
  const int scale = static_cast<int>(state.range(0));
  const QImage frame = desktop_frame();
  AreaOverlay overlay;
  overlay.reset(OverlayRequest{.role = OverlayRole::AllInOne, .display = display_at(scale)});
  const std::uint64_t generation = overlay.start_color_picker();
  const QImage rgba = frame.convertToFormat(QImage::Format_RGBA8888);
  auto picture = std::make_shared<OverlayFrame>();
  picture->width = kWidth;
  picture->height = kHeight;
  picture->rgba.assign(rgba.constBits(), rgba.constBits() + rgba.sizeInBytes());
  (void)overlay.apply_frame(generation, picture);
  overlay.on_pointer_move({1200.0f / scale, 900.0f / scale});
  paint_frames(state, overlay, frame);
}
BENCHMARK(BM_OverlayFrameWithMagnifier)->ArgName("scale")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova
