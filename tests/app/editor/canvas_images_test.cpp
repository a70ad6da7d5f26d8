// The canvas's kept images against drawing directly: a picture drawn through its shown-size copy gives the
// frame the picture drawn scaled gives (its premultiplied pixels, as Qt blends them), and a box shadow
// rendered as edge bands gives the whole shadow's pixels wherever the covered box does not hide them.

#include "app/editor/canvas_images.h"

#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QGuiApplication>

#include "support/qt_app.h"

namespace kestrova {
namespace {

// The largest difference of any channel between two frames of one size.
int max_difference(const QImage& a, const QImage& b) {
  int worst = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(a.constScanLine(y));
    const auto* q = reinterpret_cast<const std::uint8_t*>(b.constScanLine(y));
    for (int x = 0; x < a.width() * 4; ++x) worst = std::max(worst, std::abs(p[x] - q[x]));
  }
  return worst;
}

QImage frame(double dpr) {
  QImage out(static_cast<int>(420 * dpr), static_cast<int>(300 * dpr), QImage::Format_ARGB32_Premultiplied);
  out.setDevicePixelRatio(dpr);
  out.fill(QColor(30, 40, 50));
  return out;
}

// A picture with soft alpha and detail down to single pixels.
render::DisplayImage picture(bool opaque) {
  auto image = std::make_shared<QImage>(1200, 800, QImage::Format_ARGB32);
  for (int y = 0; y < image->height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image->scanLine(y));
    for (int x = 0; x < image->width(); ++x) {
      const int alpha = opaque ? 255 : (x * 7 + y * 3) % 256;
      row[x] = qRgba((x * 13) % 256, (y * 17) % 256, ((x ^ y) * 5) % 256, alpha);
    }
  }
  return {image, render::new_display_image_id()};
}

TEST(CanvasImages, ACopyDrawsWhatTheScaledPictureDraws) {
  auto app = test::make_qt_app<QGuiApplication>();
  struct Case {
    QRectF target;
    QRectF source;
    double dpr;
    bool opaque;
  };
  // Targets inside the frame: Qt resamples a target that leaves its device with a slightly shifted phase.
  for (const Case& c : {Case{{10, 20, 380, 253.3}, {0, 0, 1200, 800}, 1, true},
                        Case{{10.37, 20.81, 300.5, 200.25}, {0, 0, 1200, 800}, 1, false},
                        Case{{5.5, 7.25, 400, 266.4}, {0, 0, 1200, 800}, 1, true},
                        Case{{12.2, 5.7, 200, 100}, {100, 50, 800, 400}, 1, false},
                        Case{{3.3, 4.4, 150, 100}, {0, 0, 1200, 800}, 2, false}}) {
    SCOPED_TRACE(fmt::format("target {} {} {} {}, dpr {}, opaque {}", c.target.x(), c.target.y(),
                             c.target.width(), c.target.height(), c.dpr, c.opaque));
    const render::DisplayImage image = picture(c.opaque);
    const QImage premultiplied = image.image->convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage direct = frame(c.dpr), copied = frame(c.dpr);
    {
      QPainter p(&direct);
      p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
      p.drawImage(c.target, premultiplied, c.source);
    }
    ScaledCopies copies;
    for (int round = 0; round < 2; ++round) {  // made, then drawn again from the kept copy
      QImage out = frame(c.dpr);
      QPainter p(&out);
      p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
      copies.draw(p, image, c.target, c.source, c.dpr,
                  c.opaque ? ScaledCopies::Alpha::Opaque : ScaledCopies::Alpha::Any);
      p.end();
      copies.end_frame();
      copied = out;
      EXPECT_LE(max_difference(direct, copied), 1) << "round " << round;
    }
  }
}

TEST(CanvasImages, ShadowBandsGiveTheWholeShadowAroundACoveredBox) {
  auto app = test::make_qt_app<QGuiApplication>();
  const render::CanvasShadow shadow{{0, 0, 0, 0.1F}, 3, 0, 4};
  for (const QRectF box :
       {QRectF(31, 22.5, 351.3, 241.7), QRectF(40, 40, 300, 200), QRectF(60, 60, 20, 20)}) {
    SCOPED_TRACE(fmt::format("box {} {} {} {}", box.x(), box.y(), box.width(), box.height()));
    QImage whole = frame(1), bands = frame(1);
    BoxShadowImage a, b;
    {
      QPainter p(&whole);
      p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
      a.paint(p, box, 0, shadow, 1, BoxShadowImage::Cover::None);
    }
    {
      QPainter p(&bands);
      p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
      b.paint(p, box, 0, shadow, 1, BoxShadowImage::Cover::Inside);
    }
    // What the box covers (its inside, three pixels in from each edge) is left out of the comparison.
    const QRect hidden = box.toAlignedRect().adjusted(3, 3, -3, -3);
    for (const QImage* image : {&whole, &bands}) {
      QPainter p(const_cast<QImage*>(image));
      p.fillRect(hidden, Qt::white);
    }
    EXPECT_LE(max_difference(whole, bands), 1);
  }
}

}  // namespace
}  // namespace kestrova
