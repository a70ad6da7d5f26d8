// A pen stroke drawn on the editor's canvas repaints only around its new points each frame. What the
// window holds after those small repaints must be what one whole repaint gives, mid-stroke and at the end,
// over a picture and marks (a translucent highlight among them) that show through the stroke's edges.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>
#include <cmath>

#include "app/editor/editor_open.h"
#include "app/editor/editor_window.h"
#include "support/app_context_test.h"

namespace kestrova {
namespace {

class EditorCanvasStroke : public test::AppContextTest {
 protected:
  void SetUp() override {
    test::AppContextTest::SetUp();
    if (HasFatalFailure()) return;
    render::DecodedImage d;
    d.width = 640, d.height = 400;
    d.data.resize(std::size_t{d.width} * d.height * 4);
    for (std::uint32_t y = 0; y < d.height; ++y) {
      for (std::uint32_t x = 0; x < d.width; ++x) {
        std::uint8_t* p = &d.data[(std::size_t{y} * d.width + x) * 4];
        p[0] = static_cast<std::uint8_t>(x * 255 / d.width), p[1] = static_cast<std::uint8_t>((x ^ y) & 0xff);
        p[2] = static_cast<std::uint8_t>(y * 255 / d.height), p[3] = 255;
      }
    }
    PersistedEditorState doc;
    doc.annotations = {
        Annotation::Rectangle{"ann-1", 100, 80, 300, 200, "#1E88E5", 6, std::nullopt},
        Annotation::Highlight{"ann-2", {60, 200, 560, 220}, "#FFEB3B", 0.4, 30},
        Annotation::Pen{"ann-3", {50, 50, 200, 300, 500, 100}, "#000000", 3},
    };
    window_ = EditorWindow::open(context_, "", make_editor_image(d), doc);
    ASSERT_NE(window_, nullptr);
    window_->resize(1000, 700);
    window_->show();
    ASSERT_TRUE(test::pump_until([&] { return window_->image_bounds().has_value(); }));
    window_->view().set_tool(EditorTool::Pen);
    canvas_ = window_->findChild<QWidget*>("editor-canvas");
    ASSERT_NE(canvas_, nullptr);
  }
  void TearDown() override { delete window_; }

  void mouse(QEvent::Type type, QPointF image_point) {
    const QRectF box = *window_->image_bounds();
    const double zoom = window_->view().zoom();
    const QPointF at = canvas_->mapFrom(window_, box.topLeft() + image_point * zoom);
    QMouseEvent event(type, at, canvas_->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas_, &event);
  }
  // What the window's backing store holds now: the frames as they were painted, small or whole.
  QImage shown() const {
    QApplication::processEvents();
    return window_->windowHandle()
        ->screen()
        ->grabWindow(window_->winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }
  QImage repainted() const {
    canvas_->repaint();
    return shown();
  }

  EditorWindow* window_ = nullptr;
  QWidget* canvas_ = nullptr;
};

// Pixels where the two differ by more than rounding.
int differing(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return -1;
  int count = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      if (std::abs(qRed(p[x]) - qRed(q[x])) > 2 || std::abs(qGreen(p[x]) - qGreen(q[x])) > 2 ||
          std::abs(qBlue(p[x]) - qBlue(q[x])) > 2)
        ++count;
    }
  }
  return count;
}

TEST_F(EditorCanvasStroke, SmallRepaintsShowWhatAWholeRepaintShows) {
  const QImage before = shown();
  ASSERT_FALSE(before.isNull());
  mouse(QEvent::MouseButtonPress, {80, 120});
  const QImage dot = shown();
  EXPECT_GT(differing(before, dot), 0);  // the dot is there
  EXPECT_EQ(differing(dot, repainted()), 0);

  // A wave that doubles back over itself, a few moves between frames.
  for (int i = 1; i <= 120; ++i) {
    const double t = i / 120.0;
    mouse(QEvent::MouseMove, {80 + 480 * std::sin(t * 3), 200 + 150 * std::sin(t * 11)});
    if (i % 3 == 0) QApplication::processEvents();
    if (i % 40 == 0) {
      SCOPED_TRACE(i);
      const QImage live = shown();
      EXPECT_EQ(differing(live, repainted()), 0);
    }
  }
  mouse(QEvent::MouseButtonRelease, {300, 200});
  const QImage committed = shown();
  EXPECT_EQ(differing(committed, repainted()), 0);
  EXPECT_EQ(window_->view().document().to_state().annotations.size(), 4U);
}

}  // namespace
}  // namespace kestrova
