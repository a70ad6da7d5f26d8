// The stroke being drawn keeps the outline of its settled part between frames: every frame must still
// show what stroking the whole polyline afresh shows, also when the stroke crosses itself, is translucent,
// is rewritten (Shift's axis line) or the view moves under it.

#include "app/editor/preview_live_paint.h"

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

// The plain way: the whole polyline stroked in one go.
QImage fresh_stroke(const ScreenMap& at, const std::vector<double>& points, const std::string& color,
                    double width, double opacity) {
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path(at.map(points[0], points[1]));
  for (std::size_t i = 2; i + 1 < points.size(); i += 2) path.lineTo(at.map(points[i], points[i + 1]));
  QPainterPathStroker stroker;
  stroker.setWidth(std::max(width * at.zoom, 1.0));
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  const render::Color c = scale_color_alpha(parse_color_or(color, {0, 0, 0, 1}), static_cast<float>(opacity));
  painter.fillPath(stroker.createStroke(path), QColor::fromRgbF(c.r, c.g, c.b, c.a));
  return image;
}

QImage live_stroke(const ScreenMap& at, const std::vector<double>& points, const std::string& color,
                   double width, double opacity) {
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  QPainterPreviewPainter window(painter);
  paint_stroke_live(window, at, points, color, width, opacity);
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

// A loop that crosses itself several times, with a few repeated and very close points.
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

TEST(LiveStroke, EveryFrameShowsTheWholeStrokeAsIfStrokedAfresh) {
  struct Case {
    const char* name;
    std::string color;
    double width, opacity;
    ScreenMap at;
  };
  const std::vector<Case> cases = {
      {"pen", "#FF3B30", 4, 1, {0, 0, 1}},
      {"thin pen below a pixel, zoomed out", "#1E88E5", 1.5, 1, {10.5, 4.25, 0.5}},
      {"translucent highlight: overlaps must not add up", "#FFEB3B", 20, 0.4, {0, 0, 1}},
  };
  const std::vector<double> stroke = looping_stroke(400);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Frames of one to seven new points, as pointer moves arrive.
    std::size_t shown = 2;
    for (int frame = 0; shown < stroke.size(); ++frame) {
      shown = std::min(stroke.size(), shown + 2 * static_cast<std::size_t>(1 + frame % 7));
      const std::vector<double> points(stroke.begin(), stroke.begin() + static_cast<std::ptrdiff_t>(shown));
      if (frame % 5 != 0 && shown != stroke.size()) {
        (void)live_stroke(c.at, points, c.color, c.width, c.opacity);
        continue;
      }
      SCOPED_TRACE(shown / 2);
      EXPECT_LE(largest_difference(live_stroke(c.at, points, c.color, c.width, c.opacity),
                                   fresh_stroke(c.at, points, c.color, c.width, c.opacity)),
                2);
    }
  }
}

TEST(LiveStroke, ARewrittenStrokeOrAMovedViewIsTracedAgain) {
  const std::vector<double> stroke = looping_stroke(200);
  const ScreenMap at{0, 0, 1};
  for (std::size_t n = 4; n <= stroke.size(); n += 6)
    (void)live_stroke(at, {stroke.begin(), stroke.begin() + static_cast<std::ptrdiff_t>(n)}, "#000000", 3, 1);

  // Shift: the same first point, then a straight line with more points than were settled.
  std::vector<double> axis;
  for (int i = 0; i < 150; ++i) axis.insert(axis.end(), {stroke[0] + i * 0.8, stroke[1]});
  // Scrolled or zoomed: the same points land elsewhere.
  const ScreenMap moved{-20, 15, 0.75};
  struct Case {
    const char* name;
    ScreenMap at;
    std::vector<double> points;
  };
  for (const Case& c : {Case{"axis line", at, axis}, Case{"view moved", moved, stroke},
                        Case{"a new stroke, shorter", at, {40, 40, 60, 50, 80, 45}}}) {
    SCOPED_TRACE(c.name);
    EXPECT_LE(largest_difference(live_stroke(c.at, c.points, "#000000", 3, 1),
                                 fresh_stroke(c.at, c.points, "#000000", 3, 1)),
              2);
  }
}

}  // namespace
}  // namespace kestrova
