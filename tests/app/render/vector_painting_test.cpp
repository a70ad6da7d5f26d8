/*
 * Paints single annotation marks and selection handles into transparent images and checks which
 * pixels were touched, so no reference pictures are needed. One fixture supplies the canvas and
 * pixel probes, and a derived one adds the handle painter and reuses them. The mark tests draw a
 * 1920 × 1080 frame into 800 × 600, so expected positions are frame coordinates times 0.41667,
 * plus 75 vertically. The handle tests instead place marks by a zoom and an origin. Each suite
 * needs the application object made before its first test.
 */
#include <cmath>
#include <memory>

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "app/render/annotation_vector.h"
#include "app/windows/editor/selection_handles.h"
#include "support/qt_app.h"

namespace kestrova {
namespace {

using A = Annotation;

class VectorPainting : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // HandlePainting inherits both suite hooks and this pointer, so the application is destroyed
    // after one suite and made anew for the next.
    if (!app_) app_ = test::make_qt_app<QGuiApplication>();
  }
  static void TearDownTestSuite() { app_.reset(); }

  static QImage canvas(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels; without the fill the alpha probes would read
    // garbage.
    image.fill(Qt::transparent);
    return image;
  }
  // Any alpha counts, so a faint antialiased edge pixel can widen a measured box by one.
  static bool painted(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)) > 0; }
  static bool empty(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (painted(image, x, y)) return false;
    return true;
  }
  // The painted pixels' bounding box within `area`.
  static QRect painted_box(const QImage& image, QRect area) {
    // A null QRect united with another gives the other, so the first painted pixel starts the box;
    // with none painted it stays null.
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x)
        if (painted(image, x, y)) box = box.united(QRect(x, y, 1, 1));
    return box;
  }

  static QImage paint_mark(const Annotation& mark, QRectF bounds = QRectF(0, 0, 800, 600)) {
    QImage image = canvas(800, 600);
    QPainter p(&image);
    paint_annotation_vector(p, bounds, &mark, 1920, 1080, nullptr, QColor(0, 120, 255));
    return image;
  }

  static std::unique_ptr<QGuiApplication> app_;
};
std::unique_ptr<QGuiApplication> VectorPainting::app_;

TEST_F(VectorPainting, FitsTheFrameLetterboxed) {
  auto fit = fit_frame(QRectF(0, 0, 800, 600), 1920, 1080);
  ASSERT_TRUE(fit);
  // The tighter side wins: 800 / 1920 = 0.41667 against 600 / 1080 = 0.556. The picture is then
  // 450 high, leaving (600 - 450) / 2 = 75 above it.
  EXPECT_NEAR(fit->scale, 0.41667, 1e-5);
  EXPECT_NEAR(fit->origin.x(), 0, 1e-4);
  EXPECT_NEAR(fit->origin.y(), 75, 1e-4);
  EXPECT_FALSE(fit_frame(QRectF(0, 0, 0, 600), 1920, 1080));
  EXPECT_FALSE(fit_frame(QRectF(0, 0, 800, 600), 1920, 0));

  // A filled mark over the whole frame covers 800 × 450 from (0, 75).
  QImage image = paint_mark(A::Rectangle{"r", 0, 0, 1920, 1080, "none", 1, "#ff0000"});
  EXPECT_EQ(painted_box(image, image.rect()), QRect(0, 75, 800, 450));
}

TEST_F(VectorPainting, RedactionsAreClampedToTheFrame) {
  QImage half = paint_mark(A::Redact{"x", -50, -50, 100, 100, "blackout", 5});
  // Clamped to (0, 0, 50, 50) in the frame, that is about 20.8 px square from (0, 75); the outline grows 1
  // px.
  EXPECT_EQ(half.pixel(10, 85), qRgba(0, 0, 0, 255));
  QRect box = painted_box(half, QRect(0, 0, 100, 150));
  EXPECT_NEAR(box.top(), 74, 1);
  EXPECT_NEAR(box.bottom(), 96, 1);
  // This one ends at -400 and the next starts at 2000, past 1920, so clamping leaves no area and
  // not even an outline.
  EXPECT_TRUE(empty(paint_mark(A::Redact{"x", -500, -500, 100, 100, "blackout", 5})));
  EXPECT_TRUE(empty(paint_mark(A::Redact{"x", 2000, 10, 100, 100, "blur", 5})));
}

TEST_F(VectorPainting, ArrowsHeadsCirclesAndLabels) {
  // A head at the start shows as a wing left of it.
  auto start_head = [&](const char* style) {
    QImage image = paint_mark(A::Arrow{"a", {480, 540, 1440, 540}, "#ff0000", 4, style, {}});
    // The tail lands at (480 × 0.41667, 75 + 225) = (200, 300). The probe is 7 px along and 4 px
    // above the shaft's line, where the thin shaft does not reach.
    return painted(image, 207, 75 + 225 - 4);
  };
  EXPECT_TRUE(start_head("double"));
  // Style names are case-sensitive; an unknown spelling gets no head at the start.
  EXPECT_FALSE(start_head("Double"));
  EXPECT_FALSE(start_head("standard"));
  EXPECT_TRUE(empty(paint_mark(A::Circle{"c", 960, 540, 0, "#ff0000", 4, "#00ff00"})));
  EXPECT_FALSE(empty(paint_mark(A::Circle{"c", 960, 540, 10, "#ff0000", 4, {}})));
  EXPECT_TRUE(empty(paint_mark(A::Text{"t", 10, 10, "Hello", 40, "#ff0000", {}, "black", {}, {}, {}, {}})));
  EXPECT_TRUE(empty(paint_mark(A::Number{"n", 100, 100, 1, "1", "#ff0000", "large"})));
  EXPECT_FALSE(empty(paint_mark(A::Pen{"p", {10, 10, 500, 500}, "#ff0000", 4})));
  // Points are a flat x, y list, so two numbers are a single point and make no stroke.
  EXPECT_TRUE(empty(paint_mark(A::Pen{"p", {10, 10}, "#ff0000", 4})));
}

class HandlePainting : public VectorPainting {
 protected:
  // The view keeps pointers to both vectors, so they must outlive the paint call; `selected` is a
  // local copy for that.
  static QImage paint_handles(const std::vector<Annotation>& marks, std::vector<std::string> selected,
                              double zoom, QPointF origin = QPointF(100, 100)) {
    QImage image = canvas(600, 600);
    QPainter p(&image);
    SelectionHandleView view{&marks, &selected, zoom, origin};
    paint_selection_handles(p, view, QColor(0, 0, 255), QColor(255, 255, 255));
    return image;
  }
};

TEST_F(HandlePainting, CornerHandlesKeepTheirSizeAtEveryZoom) {
  // At zoom 0.25 the side is 400 units and at 4 it is 25, both 100 px on screen.
  for (double zoom : {0.25, 1.0, 4.0}) {
    SCOPED_TRACE(zoom);
    // The mark spans 100 screen pixels whatever the zoom.
    std::vector<Annotation> marks = {A::Rectangle{"r", 0, 0, 100 / zoom, 100 / zoom, "red", 1, {}}};
    QImage image = paint_handles(marks, {"r"}, zoom);
    QRect box = painted_box(image, QRect(80, 80, 40, 40));  // the top-left handle around (100, 100)
    // 12 px squares with a 2 px border centred on their edge.
    EXPECT_NEAR(box.width() - 2, 12, 1);
    EXPECT_NEAR(box.height() - 2, 12, 1);
    EXPECT_NEAR(box.center().x(), 100, 1);
  }
}

TEST_F(HandlePainting, NothingForTwoSelectedOrAnUnknownId) {
  std::vector<Annotation> marks = {A::Rectangle{"r", 0, 0, 50, 50, "red", 1, {}},
                                   A::Rectangle{"s", 100, 100, 50, 50, "red", 1, {}}};
  EXPECT_TRUE(empty(paint_handles(marks, {"r", "s"}, 1)));
  EXPECT_TRUE(empty(paint_handles(marks, {"q"}, 1)));
  EXPECT_TRUE(empty(paint_handles(marks, {"r"}, 0)));
  // The control case: the same mark with one known id and a valid zoom does draw, so the empty
  // results above mean something.
  EXPECT_FALSE(empty(paint_handles(marks, {"r"}, 1)));
}

TEST_F(HandlePainting, TextCornersTurnWithTheText) {
  std::vector<Annotation> marks = {A::Text{"t", 100, 100, "Label", 40, "red", {}, {}, {}, {}, {}, 45.0}};
  QImage image = paint_handles(marks, {"t"}, 1, QPointF(0, 0));
  // With zoom 1 and origin (0, 0) the handle's coordinates are image pixels.
  Handle corner = marks[0].handles()[1];
  ASSERT_EQ(corner.kind, HandleKind::BottomRight);
  int cx = static_cast<int>(std::lround(corner.x)), cy = static_cast<int>(std::lround(corner.y));
  QRect box = painted_box(image, QRect(cx - 15, cy - 15, 31, 31));
  // A 12 px square turned by 45° spans 12√2 ≈ 17 px plus its border, and leaves its bounding box's corners
  // empty; an upright one would span 14 px and fill them.
  EXPECT_GE(box.width(), 18);
  EXPECT_GE(box.height(), 18);
  // Probed one pixel in from the box's corners, where a turned square has nothing.
  EXPECT_FALSE(painted(image, box.left() + 1, box.top() + 1));
  EXPECT_FALSE(painted(image, box.right() - 1, box.bottom() - 1));
  EXPECT_TRUE(painted(image, box.center().x(), box.center().y()));
}

TEST_F(HandlePainting, TheBendConnectorStartsAtTheChordMiddle) {
  std::vector<Annotation> marks = {A::Arrow{"a", {0, 200, 400, 200}, "red", 2, "curved", Offset{0, -150}}};
  QImage image = paint_handles(marks, {"a"}, 1, QPointF(0, 0));
  // Handles at (0, 200), (400, 200) and the bend at (200, 50); the connector runs from (200, 200) up.
  EXPECT_TRUE(painted(image, 200, 199));
  // This is 70 px below the bend handle, so only the connector can paint it.
  EXPECT_TRUE(painted(image, 200, 120));
  // Fails if the connector ran on past the chord.
  EXPECT_FALSE(painted(image, 200, 215));
  EXPECT_FALSE(painted(image, 100, 200));  // no shaft: only handles are drawn
}

}  // namespace
}  // namespace kestrova
