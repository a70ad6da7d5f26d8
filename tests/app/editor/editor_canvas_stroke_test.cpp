// A pen stroke drawn on the editor's canvas repaints only around its new points each frame. What the
// window holds after those small repaints must be what one whole repaint gives, mid-stroke and at the end,
// over a picture and marks (a translucent highlight among them) that show through the stroke's edges.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>
#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

#include "app/windows/editor/editor_open.h"
#include "app/windows/editor/editor_window.h"
#include "app/windows/editor/stage/preview_raster.h"
#include "support/app_context_test.h"

namespace kestrova {
namespace {

class EditorCanvasStroke : public test::AppContextTest {
 protected:
  void SetUp() override {
    test::AppContextTest::SetUp();
    if (HasFatalFailure()) return;
    window_ = open(640, 400);
    ASSERT_NE(window_, nullptr);
    canvas_ = window_->findChild<QWidget*>("editor-canvas");
    ASSERT_NE(canvas_, nullptr);
  }
  void TearDown() override { delete window_; }

  // An editor on a `width` by `height` picture with three marks, at 1000 by 700, the pen chosen; null when
  // it did not show. Marks beyond the first three are added to the document.
  EditorWindow* open(std::uint32_t width, std::uint32_t height, std::vector<Annotation> more = {}) {
    render::DecodedImage d;
    d.width = width, d.height = height;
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
    for (auto& a : more) doc.annotations.push_back(std::move(a));
    EditorWindow* window = EditorWindow::open(context_, "", make_editor_image(d), doc);
    if (window == nullptr) return nullptr;
    window->resize(1000, 700);
    window->show();
    if (!test::pump_until([&] { return window->image_bounds().has_value(); })) {
      delete window;
      return nullptr;
    }
    window->view().set_tool(EditorTool::Pen);
    return window;
  }

  void mouse(QEvent::Type type, QPointF image_point) {
    const QRectF box = *window_->image_bounds();
    const double zoom = window_->view().zoom();
    const QPointF at = canvas_->mapFrom(window_, box.topLeft() + image_point * zoom);
    QMouseEvent event(type, at, canvas_->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas_, &event);
  }
  // What the window's backing store holds now: the frames as they were painted, small or whole.
  QImage shown() const { return shown(*window_); }
  static QImage shown(EditorWindow& window) {
    QApplication::processEvents();
    return window.windowHandle()
        ->screen()
        ->grabWindow(window.winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }
  // The canvas's part of what the window shows (the toolbar differs: only one editor can undo).
  static QImage canvas_area(EditorWindow& window) {
    const auto* canvas = window.findChild<QWidget*>("editor-canvas");
    if (canvas == nullptr) return {};
    return shown(window).copy(QRect(canvas->mapTo(&window, QPoint(0, 0)), canvas->size()));
  }
  QImage repainted() const {
    canvas_->repaint();
    return shown();
  }
  // Paints the frame the last input asked for, then waits until the marks' rasters it handed aside have
  // landed and been painted.
  static void settle() {
    // A landing asks for a frame, and that frame may hand the marks that came meanwhile aside in turn.
    for (int round = 0; round < 8; ++round) {
      QApplication::processEvents();
      if (ui_preview_caches().pending_count() == 0) return;
      EXPECT_TRUE(test::pump_until([] { return ui_preview_caches().pending_count() == 0; }));
    }
    ADD_FAILURE() << "the marks' rasters kept being handed aside";
  }
  // A stroke along a wave at height `y` (image pixels), `s` times the 640-wide picture's sizes, released
  // with no event handled in between.
  void stroke(double y, double s) {
    mouse(QEvent::MouseButtonPress, {70 * s, y});
    for (int i = 1; i <= 30; ++i)
      mouse(QEvent::MouseMove, {(70 + 16 * i) * s, y + 40 * s * std::sin(i / 4.0)});
    mouse(QEvent::MouseButtonRelease, {560 * s, y});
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
  settle();
  const QImage committed = shown();
  EXPECT_EQ(differing(committed, repainted()), 0);
  EXPECT_EQ(window_->view().document().to_state().annotations.size(), 4U);
}

// Committing a stroke updates what the canvas keeps of the marks (their raster, its shown-size copy) only
// where the stroke lies, and repaints only there. The window must then show what an editor opened afresh on
// the same document shows: on a picture shown whole and on one shown at less than half its pixels (drawn
// through a kept copy), for a first stroke and a second one.
TEST_F(EditorCanvasStroke, ACommittedStrokeShowsWhatAFreshEditorShows) {
  struct Case {
    std::uint32_t width, height;
  };
  for (const Case& c : {Case{640, 400}, Case{2400, 1500}}) {
    SCOPED_TRACE(c.width);
    delete std::exchange(window_, nullptr);
    window_ = open(c.width, c.height);
    ASSERT_NE(window_, nullptr);
    canvas_ = window_->findChild<QWidget*>("editor-canvas");
    ASSERT_NE(canvas_, nullptr);
    (void)shown();
    const double s = c.width / 640.0;
    for (int stroke = 0; stroke < 2; ++stroke) {
      SCOPED_TRACE(stroke);
      const double y = (150 + 120 * stroke) * s;
      mouse(QEvent::MouseButtonPress, {70 * s, y});
      for (int i = 1; i <= 30; ++i) {
        mouse(QEvent::MouseMove, {(70 + 16 * i) * s, y + 40 * s * std::sin(i / 4.0)});
        if (i % 5 == 0) QApplication::processEvents();
      }
      mouse(QEvent::MouseButtonRelease, {560 * s, y});
      settle();
      const QImage committed = canvas_area(*window_);
      std::vector<Annotation> marks = window_->view().document().to_state().annotations;
      ASSERT_EQ(marks.size(), 4U + stroke);
      marks.erase(marks.begin(), marks.begin() + 3);
      EditorWindow* fresh = open(c.width, c.height, std::move(marks));
      ASSERT_NE(fresh, nullptr);
      settle();
      const QImage expected = canvas_area(*fresh);
      delete fresh;
      EXPECT_EQ(differing(committed, expected), 0);
    }
  }
}

// A committed stroke's raster is made off the UI thread; until it lands the window paints the stroke live
// over the marks it had. Whatever the user does before the landing, the window ends as an editor opened
// afresh on the document shows it: a raster made for a document that has moved on is not shown. A window
// deleted before the landing leaves nothing waiting for it.
TEST_F(EditorCanvasStroke, WhatHappensBeforeAStrokesRasterLandsShowsRight) {
  enum class Then { Nothing, Undo, UndoRedo, AnotherStroke, Delete };
  for (const Then then : {Then::Nothing, Then::Undo, Then::UndoRedo, Then::AnotherStroke, Then::Delete}) {
    SCOPED_TRACE(static_cast<int>(then));
    delete std::exchange(window_, nullptr);
    window_ = open(640, 400);
    ASSERT_NE(window_, nullptr);
    canvas_ = window_->findChild<QWidget*>("editor-canvas");
    ASSERT_NE(canvas_, nullptr);
    const QImage before = canvas_area(*window_);
    const auto deferred = ui_preview_caches().counters().groups_deferred;
    stroke(150, 1);
    canvas_->repaint();  // the frame after the release, with no landing handled yet
    EXPECT_EQ(ui_preview_caches().counters().groups_deferred, deferred + 1);
    if (then == Then::Delete) {  // no event handled since the frame: the raster is still being made
      delete std::exchange(window_, nullptr);
      settle();
      continue;
    }
    EXPECT_GT(differing(before, canvas_area(*window_)), 0);  // the stroke shows while its raster is made
    if (then == Then::Undo || then == Then::UndoRedo) {
      window_->run_toolbar_command(1);
      canvas_->repaint();
    }
    if (then == Then::UndoRedo) {
      window_->run_toolbar_command(2);
      canvas_->repaint();
    }
    if (then == Then::AnotherStroke) {
      stroke(230, 1);
      canvas_->repaint();
    }
    settle();
    const QImage shown_now = canvas_area(*window_);
    std::vector<Annotation> marks = window_->view().document().to_state().annotations;
    ASSERT_EQ(marks.size(), then == Then::Undo ? 3U : then == Then::AnotherStroke ? 5U : 4U);
    marks.erase(marks.begin(), marks.begin() + 3);
    EditorWindow* fresh = open(640, 400, std::move(marks));
    ASSERT_NE(fresh, nullptr);
    settle();
    const QImage expected = canvas_area(*fresh);
    delete fresh;
    EXPECT_EQ(differing(shown_now, expected), 0);
  }
}

}  // namespace
}  // namespace kestrova
