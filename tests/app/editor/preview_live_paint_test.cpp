// The stroke being drawn is traced only near the part of the window a frame repaints. Inside that part it
// must show what stroking the whole polyline shows, also where the stroke crosses itself, where it is
// translucent, and at its newest points.

#include "app/windows/editor/stage/preview_live_paint.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPathStroker>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/render/color_text.h"

namespace kestrova {
namespace {

constexpr int kWidth = 320, kHeight = 220;

// The window's painter repainting `area` only.
class AreaPainter final : public PreviewPainter {
 public:
  AreaPainter(QPainter& painter, std::optional<QRectF> area) : plain_(painter), area_(area) {}
  void paint_image(const render::DisplayImage& image, const QRectF& target) override {
    plain_.paint_image(image, target);
  }
  void paint_quad(const QRectF& rect, render::Color fill, double border_width, render::Color border,
                  double radius) override {
    plain_.paint_quad(rect, fill, border_width, border, radius);
  }
  void paint_path(const QPainterPath& path, render::Color color) override {
    plain_.paint_path(path, color);
    ++paths;
    elements += path.elementCount();
  }
  void release_image(const render::DisplayImage& image) override { plain_.release_image(image); }
  [[nodiscard]] std::optional<QRectF> visible_area() const override { return area_; }

  int paths = 0, elements = 0;

 private:
  QPainterPreviewPainter plain_;
  std::optional<QRectF> area_;
};

struct Style {
  std::string color;
  double width, opacity;
};

QImage canvas(const std::optional<QRectF>& area, QPainter& painter, QImage& image) {
  image = QImage(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  painter.begin(&image);
  if (area) painter.setClipRect(*area);
  return image;
}

// The plain way: the whole polyline stroked in one go.
QImage whole_stroke(const ScreenMap& at, const std::vector<double>& points, const Style& s,
                    const std::optional<QRectF>& area) {
  QImage image;
  QPainter painter;
  canvas(area, painter, image);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path(at.map(points[0], points[1]));
  for (std::size_t i = 2; i + 1 < points.size(); i += 2) path.lineTo(at.map(points[i], points[i + 1]));
  QPainterPathStroker stroker;
  stroker.setWidth(std::max(s.width * at.zoom, 1.0));
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  const render::Color c =
      scale_color_alpha(parse_color_or(s.color, {0, 0, 0, 1}), static_cast<float>(s.opacity));
  painter.fillPath(stroker.createStroke(path), QColor::fromRgbF(c.r, c.g, c.b, c.a));
  painter.end();
  return image;
}

QImage live_stroke(const ScreenMap& at, const std::vector<double>& points, const Style& s,
                   const std::optional<QRectF>& area, int* elements = nullptr) {
  QImage image;
  QPainter painter;
  canvas(area, painter, image);
  AreaPainter window(painter, area);
  paint_stroke_live(window, at, points, s.color, s.width, s.opacity);
  painter.end();
  if (elements != nullptr) *elements = window.elements;
  return image;
}

int largest_difference(const QImage& a, const QImage& b) {
  int most = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      most = std::max({most, std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                       std::abs(qBlue(p[x]) - qBlue(q[x]))});
    }
  }
  return most;
}

// A loop that crosses itself several times, with repeated and very close points.
std::vector<double> looping_stroke(int n) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    const double t = i * 0.05;
    out.push_back(150 + 110 * std::sin(t * 1.7) + (i % 37 == 0 ? 0.01 : 0));
    out.push_back(100 + 80 * std::sin(t * 2.3));
    if (i % 50 == 7) out.insert(out.end(), {out[out.size() - 2], out.back()});
  }
  return out;
}

TEST(LiveStroke, InsideTheRepaintedAreaItShowsTheWholeStroke) {
  const std::vector<double> stroke = looping_stroke(400);
  const ScreenMap plain{0, 0, 1}, zoomed_out{10.5, 4.25, 0.5};
  struct Case {
    const char* name;
    Style style;
    ScreenMap at;
  };
  const std::vector<Case> cases = {
      {"pen", {"#FF3B30", 4, 1}, plain},
      {"thin pen drawn a pixel wide, zoomed out", {"#1E88E5", 1.5, 1}, zoomed_out},
      {"translucent highlight: overlaps do not add up", {"#FFEB3B", 20, 0.4}, plain},
  };
  // The areas a frame repaints: around the newest points, where the loop crosses itself, a thin strip,
  // one touching the start, and the whole window.
  const QPointF end = plain.map(stroke.end()[-2], stroke.end()[-1]);
  const std::vector<std::optional<QRectF>> areas = {
      QRectF(end - QPointF(9, 9), QSizeF(18, 18)),
      QRectF(140, 90, 30, 24),
      QRectF(0, 98, kWidth, 3),
      QRectF(140, 88, 25, 25),
      QRectF(30, 30, 80, 60),
      std::nullopt,
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t a = 0; a < areas.size(); ++a) {
      SCOPED_TRACE(a);
      EXPECT_LE(largest_difference(live_stroke(c.at, stroke, c.style, areas[a]),
                                   whole_stroke(c.at, stroke, c.style, areas[a])),
                1);
    }
  }
}

// The frames of a long stroke trace only what lies near the area, not the whole stroke again.
TEST(LiveStroke, AFrameAroundTheNewestPointsTracesLittle) {
  const std::vector<double> stroke = looping_stroke(2000);
  const ScreenMap at{0, 0, 1};
  const Style pen{"#000000", 3, 1};
  int whole = 0, newest = 0;
  (void)live_stroke(at, stroke, pen, std::nullopt, &whole);
  const QPointF end = at.map(stroke.end()[-2], stroke.end()[-1]);
  (void)live_stroke(at, stroke, pen, QRectF(end - QPointF(6, 6), QSizeF(12, 12)), &newest);
  EXPECT_GT(newest, 0);
  EXPECT_LT(newest * 10, whole);
}

}  // namespace
}  // namespace kestrova
