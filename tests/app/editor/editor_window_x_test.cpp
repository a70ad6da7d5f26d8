// The annotation editor in this process on a private X server with openbox, driven with xdotool as a user
// would: the delete question opens over the editor, the crop rectangle's frame and corners show their
// cursors, tool keys of several keystrokes fire, the text caret stands still with animations off, and a
// blurred background stays blurred while the stage raster is on its way.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QWindow>

#include "app/config/settings_store.h"
#include "app/runtime/main_thread.h"
#include "app/ui/easing.h"
#include "app/windows/editor/editor_actions.h"
#include "app/windows/editor/editor_window.h"
#include "app/windows/editor/inline_text_input.h"
#include "support/app_on_x.h"
#include "support/editor_layers.h"
#include "support/screen_pixels.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::pump_until;

class EditorOnX : public test::AppOnXTest {
 protected:
  void TearDown() override {
    delete window_;
    set_ui_animations_enabled(true);
    EXPECT_TRUE(wait_for_background_jobs(60s));
    test::AppOnXTest::TearDown();
  }

  // A 400 x 300 grey screenshot saved as `path` (empty: none) in an editor that is active where Qt thinks.
  void open(const std::string& path = "") {
    render::DecodedImage image;
    image.width = 400, image.height = 300;
    image.data.assign(std::size_t{400} * 300 * 4, 200);
    if (!path.empty()) {
      QImage(image.data.data(), 400, 300, QImage::Format_RGBA8888).save(QString::fromStdString(path));
    }
    window_ = EditorWindow::open(context_, path, make_editor_image(image), std::nullopt);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(pump_until([&] { return window_->isActiveWindow() && placed(*window_); }, 20s));
    canvas_ = window_->findChild<QWidget*>("editor-canvas");
    ASSERT_NE(canvas_, nullptr);
  }
  // The real pointer moved to `at` of `widget`.
  bool move_to(QWidget& widget, QPointF at) {
    const QPoint p = widget.mapToGlobal(at.toPoint());
    return xdotool({"mousemove", std::to_string(p.x()), std::to_string(p.y())});
  }
  // The canvas point of an image pixel.
  QPointF canvas_point(double x, double y) {
    const QRectF box = window_->image_bounds().value_or(QRectF());
    const double z = window_->view().zoom();
    return canvas_->mapFrom(window_, QPointF(box.x() + x * z, box.y() + y * z));
  }

  EditorWindow* window_ = nullptr;
  QWidget* canvas_ = nullptr;
};

// The question belongs to the editor: it is centred on the editor (moved off the display's centre) and
// stacked above it as its transient; Escape cancels and the file stays.
TEST_F(EditorOnX, TheDeleteQuestionOpensCentredOverTheEditor) {
  const fs::path shot = dir_.path() / "shot.png";
  ASSERT_NO_FATAL_FAILURE(open(shot.string()));
  window_->move(40, 30);
  ASSERT_TRUE(
      pump_until([&] { return placed(*window_) && window_->frameGeometry().topLeft().x() < 200; }, 20s));
  ASSERT_TRUE(xdotool({"key", "ctrl+BackSpace"}));
  QWidget* question = nullptr;
  ASSERT_TRUE(pump_until(
      [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
          if (w->objectName() == "editor-delete-confirmation" && w->isVisible() && placed(*w)) question = w;
        }
        return question != nullptr;
      },
      20s));
  const QPoint offset = question->frameGeometry().center() - window_->frameGeometry().center();
  EXPECT_LE(offset.manhattanLength(), 4) << offset.x() << "," << offset.y();
  ASSERT_NE(question->windowHandle(), nullptr);
  EXPECT_EQ(question->windowHandle()->transientParent(), window_->windowHandle());
  ASSERT_TRUE(pump_until([&] { return question->isActiveWindow(); }, 20s));
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  EXPECT_TRUE(pump_until(
      [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
          if (w->objectName() == "editor-delete-confirmation" && w->isVisible()) return false;
        }
        return true;
      },
      20s));
  EXPECT_TRUE(fs::exists(shot));
}

// A crop rectangle dragged out with the crop tool: its corners resize on their diagonals, its inside moves
// it, and outside it the tool's cross stays.
TEST_F(EditorOnX, TheCropRectangleShowsMoveAndResizeCursors) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_TRUE(xdotool({"key", "c"}));
  ASSERT_TRUE(pump_until([&] { return window_->view().tool() == EditorTool::Crop; }));
  const QPoint from = canvas_->mapToGlobal(canvas_point(100, 80).toPoint());
  const QPoint to = canvas_->mapToGlobal(canvas_point(300, 220).toPoint());
  ASSERT_TRUE(xdotool({"mousemove", std::to_string(from.x()), std::to_string(from.y()), "mousedown", "1",
                       "mousemove", std::to_string(from.x() + 50), std::to_string(from.y() + 40), "mousemove",
                       std::to_string(to.x()), std::to_string(to.y()), "mouseup", "1"}));
  ASSERT_TRUE(pump_until([&] { return window_->view().canvas_snapshot().crop_rect.has_value(); }, 20s));
  const QRectF crop = *window_->view().canvas_snapshot().crop_rect;
  struct Case {
    const char* where;
    QPointF at;  // image pixels
    Qt::CursorShape cursor;
  };
  const std::vector<Case> cases = {
      {"top-left", crop.topLeft(), Qt::SizeFDiagCursor},
      {"top-right", QPointF(crop.right(), crop.top()), Qt::SizeBDiagCursor},
      {"bottom-left", QPointF(crop.left(), crop.bottom()), Qt::SizeBDiagCursor},
      {"bottom-right", crop.bottomRight(), Qt::SizeFDiagCursor},
      {"inside", crop.center(), Qt::OpenHandCursor},
      {"outside", QPointF(30, 30), Qt::CrossCursor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    ASSERT_TRUE(move_to(*canvas_, canvas_point(c.at.x(), c.at.y())));
    EXPECT_TRUE(pump_until([&] { return canvas_->cursor().shape() == c.cursor; }, 10s))
        << canvas_->cursor().shape();
  }
}

// A tool key of two keystrokes set in the settings: its first key alone picks nothing, the second picks
// the tool.
TEST_F(EditorOnX, AToolKeyOfTwoKeystrokesPicksItsTool) {
  update_settings(context_.state.settings, [](SettingsConfig& c) { c.shortcuts.editor.pen = "g p"; });
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_TRUE(xdotool({"key", "r"}));
  ASSERT_TRUE(pump_until([&] { return window_->view().tool() == EditorTool::Rectangle; }));
  ASSERT_TRUE(xdotool({"key", "g", "p"}));
  EXPECT_TRUE(pump_until([&] { return window_->view().tool() == EditorTool::Pen; }, 10s));
}

// With animations off the caret is drawn steady: every frame over more than one blink cycle shows it, the
// same. (With them on it fades out within the first half second.)
TEST_F(EditorOnX, WithAnimationsOffTheCaretStandsStill) {
  set_ui_animations_enabled(false);
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_TRUE(xdotool({"key", "t"}));
  ASSERT_TRUE(pump_until([&] { return window_->view().tool() == EditorTool::Text; }));
  const QPoint at = canvas_->mapToGlobal(canvas_point(60, 120).toPoint());
  ASSERT_TRUE(xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"}));
  InlineTextInput* box = nullptr;
  ASSERT_TRUE(pump_until(
      [&] {
        box = window_->findChild<InlineTextInput*>("inline-text-editor");
        return box != nullptr && box->isVisible() && box->hasFocus();
      },
      20s));
  // A space last: right of the "H" only the caret is drawn.
  ASSERT_TRUE(xdotool({"key", "H", "space"}));
  ASSERT_TRUE(pump_until([&] { return box->state().text() == "H "; }, 10s)) << box->state().text();
  const auto caret_pixels = [&](const QImage& frame) {
    int n = 0;
    for (int y = 0; y < frame.height(); ++y) {
      for (int x = frame.width() * 6 / 10; x < frame.width() - 4; ++x) {
        const QColor c = frame.pixelColor(x, y);
        n += c.red() > 180 && c.green() < 120 && c.blue() < 120 ? 1 : 0;  // the text's red
      }
    }
    return n;
  };
  const QImage first = box->grab().toImage();
  EXPECT_GT(caret_pixels(first), 0);
  std::vector<int> counts;
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < until) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    counts.push_back(caret_pixels(box->grab().toImage()));
  }
  for (const int n : counts) EXPECT_EQ(n, caret_pixels(first));
}

// A 400 x 300 checkerboard of 50 px black and white squares as a data URL.
std::string checker_data_url() {
  QImage image(400, 300, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      image.setPixel(x, y, (x / 50 + y / 50) % 2 == 0 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return "data:image/png;base64," + bytes.toBase64().toStdString();
}

// A checkerboard background blurred flat, on screen while no stage raster shows: newly chosen, the canvas
// draws the picture sharp until the first raster lands; after a frame is added (which releases the raster)
// the margin shows the background as that job blurred it, not the sharp picture. The stage jobs are held,
// so what shows meanwhile stays on screen.
TEST_F(EditorOnX, ABlurredBackgroundStaysBlurredWhileTheRasterIsOnItsWay) {
  ASSERT_NO_FATAL_FAILURE(open());
  EditorView& view = window_->view();
  std::vector<std::function<void()>> held;
  const auto caches = context_.state.render_caches;
  view.bind_stage_raster(
      [&held](std::function<StageRasterResult()> job, std::function<void(StageRasterResult)> done) {
        held.push_back([job = std::move(job), done = std::move(done)] { done(job()); });
      },
      [caches](const StageRasterRequest& r, const std::atomic<bool>& superseded) {
        return render_stage_raster(*caches, nullptr, r, &superseded);
      },
      [caches](const StageRasterRequest& r, std::uint32_t w, std::uint32_t h) {
        return render_stage_background(*caches, r, w, h);
      });
  const auto finish_job = [&] {
    ASSERT_EQ(held.size(), 1u);
    const auto run = std::move(held.front());
    held.clear();
    run();
  };
  // Black and white pixels in a strip of the left margin, 30 to 70 px left of the screenshot, as far as
  // the canvas shows it (the stage scrolls a composition taller than the window).
  const auto sharp_pixels = [&] {
    const QRectF box = window_->image_bounds().value_or(QRectF());
    const double z = view.zoom();
    const QRect strip = QRect(static_cast<int>(box.x() - 70 * z), static_cast<int>(box.y() + 10),
                              static_cast<int>(40 * z), static_cast<int>(box.height() - 20))
                            .intersected(canvas_->visibleRegion().boundingRect().translated(
                                canvas_->mapTo(window_, QPoint())));
    return std::pair(test::shown_pixels_near(*window_, strip, Qt::black, 40),
                     test::shown_pixels_near(*window_, strip, Qt::white, 40));
  };
  const auto sharp = [&] {
    const auto [black, white] = sharp_pixels();
    return black > 100 && white > 100;
  };
  const auto blurred = [&] { return sharp_pixels() == std::pair(0, 0); };

  WallpaperSettings w;
  w.background_image = checker_data_url();
  w.padding = 80;
  w.background_blur = 100;
  view.set_wallpaper(w);
  window_->wallpaper_changed();
  EXPECT_TRUE(pump_until(sharp, 20s)) << sharp_pixels().first << " " << sharp_pixels().second;
  ASSERT_NO_FATAL_FAILURE(finish_job());
  EXPECT_TRUE(pump_until(blurred, 20s)) << sharp_pixels().first << " " << sharp_pixels().second;

  // The frame's title bar moves the screenshot down once the canvas has drawn it.
  const double top = window_->image_bounds().value_or(QRectF()).y();
  w.window_frame.style = "macos-dark";
  view.set_wallpaper(w);
  window_->wallpaper_changed();
  ASSERT_FALSE(view.canvas_snapshot().composite_raster);
  ASSERT_TRUE(pump_until([&] { return window_->image_bounds().value_or(QRectF()).y() > top + 10; }, 20s));
  EXPECT_TRUE(pump_until(blurred, 20s)) << sharp_pixels().first << " " << sharp_pixels().second;
  ASSERT_NO_FATAL_FAILURE(finish_job());
  EXPECT_TRUE(view.canvas_snapshot().composite_raster);
}

}  // namespace
}  // namespace kestrova
