// The video editor's side panels and preview on a private X server with openbox, used with the real
// pointer and keyboard (xdotool) as a user would; what they did is read back from the project's state,
// the drawing settings and the widgets' geometry.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

#include "app/ui/color_picker_popover.h"
#include "app/windows/video_editor/side_panel.h"
#include "app/windows/video_editor/video_drawing.h"
#include "app/windows/video_editor/video_editor_window.h"
#include "support/app_on_x.h"
#include "support/media_fixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::pump_until;

class VideoPanelsOnX : public test::AppOnXTest {
 protected:
  void SetUp() override {
    test::AppOnXTest::SetUp();
    if (HasFatalFailure()) return;
    const fs::path folder = dir_.path() / "panels.kestrova";
    fs::create_directories(folder);
    fs::copy_file(test::gop_video(), folder / "recording.mov");
    window_ = VideoEditorWindow::open(context_, folder);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(pump_until([&] { return window_->load_state() == ProjectLoad::Loaded; }));
    window_->resize(1400, 860);
    window_->show();
    ASSERT_TRUE(pump_until([&] { return window_->isVisible() && placed(*window_); }));
    ASSERT_TRUE(pump_until([&] { return window_->preview_image() != nullptr; }));
  }
  void TearDown() override {
    delete window_;
    test::AppOnXTest::TearDown();
  }

  // The panel's control `id`, once it is shown where its layout puts it.
  template <typename T = QWidget>
  T* shown(const char* id) {
    T* found = nullptr;
    pump_until([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      for (T* w : window_->findChildren<T*>(id)) {
        if (w->isVisible()) found = w;
      }
      return found != nullptr;
    });
    return found;
  }
  bool click(QWidget& widget) {
    const QPoint p = widget.mapToGlobal(widget.rect().center());
    return xdotool({"mousemove", "--sync", std::to_string(p.x()), std::to_string(p.y()), "click", "1"});
  }
  // A press at `from`, moves in `steps` equal steps to `to`, and the release, as a hand drags. Each step
  // is handled before the next: Qt folds motion that queues up into its last event.
  bool drag(QPoint from, QPoint to, int steps = 8) {
    const auto move = [&](QPoint p) {
      return xdotool({"mousemove", "--sync", std::to_string(p.x()), std::to_string(p.y())});
    };
    if (!move(from) || !xdotool({"mousedown", "1"})) return false;
    for (int i = 1; i <= steps; ++i) {
      QApplication::sync();
      test::pump_for(std::chrono::milliseconds(30));
      if (!move(from + (to - from) * i / steps)) return false;
    }
    QApplication::sync();
    test::pump_for(std::chrono::milliseconds(30));
    return xdotool({"mouseup", "1"});
  }

  VideoEditorWindow* window_ = nullptr;
};

TEST_F(VideoPanelsOnX, DrawingColourComesFromTheColourControlWithAColourOfOnesOwn) {
  window_->select_sidebar_tab(SidebarTab::Drawing);
  auto* control = shown<ColorControl>("video-drawing-color-picker");
  ASSERT_NE(control, nullptr);
  ASSERT_TRUE(click(*control));
  ASSERT_TRUE(pump_until([&] { return control->is_open() && control->popover()->isVisible(); }));

  // A colour typed into the popover's hex field: no preset has it. The popover stays open while the
  // panel follows each change, and the next mark takes the colour.
  auto* hex = control->popover()->findChild<QLineEdit*>("color-hex");
  ASSERT_NE(hex, nullptr);
  ASSERT_TRUE(click(*hex));
  ASSERT_TRUE(xdotool({"key", "ctrl+a", "type", "#12ab34"}));
  ASSERT_TRUE(pump_until([&] {
    return QColor(QString::fromStdString(window_->drawing_settings().color)) == QColor("#12ab34");
  }));
  EXPECT_EQ(shown<ColorControl>("video-drawing-color-picker"), control);
  EXPECT_TRUE(control->is_open());
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  ASSERT_TRUE(pump_until([&] { return !control->is_open(); }));

  // The text tool's selects: the font "sans" and the size 24 are none of their options, so nothing shows.
  auto* text_tool = shown<QAbstractButton>("drawing-tool-text");
  ASSERT_NE(text_tool, nullptr);
  ASSERT_TRUE(click(*text_tool));
  for (const char* id : {"drawing-text-font", "drawing-text-size"}) {
    SCOPED_TRACE(id);
    auto* select = shown<QComboBox>(id);
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(select->currentIndex(), -1);
    EXPECT_EQ(select->currentText(), "");
    EXPECT_EQ(select->placeholderText(), "");
  }
}

// The circle's drag is its diameter: centred between press and release, radius half the drag.
TEST_F(VideoPanelsOnX, ACircleDrawnOnThePreviewSpansTheDrag) {
  window_->select_sidebar_tab(SidebarTab::Drawing);
  auto* circle = shown<QAbstractButton>("drawing-tool-circle");
  ASSERT_NE(circle, nullptr);
  ASSERT_TRUE(click(*circle));
  ASSERT_TRUE(pump_until([&] { return window_->drawing_tool() != std::nullopt; }));
  auto* preview = shown("video-editor-preview");
  ASSERT_NE(preview, nullptr);
  const QPoint from = preview->contentsRect().center() - QPoint(60, 20);
  const QPoint to = from + QPoint(120, 40);
  ASSERT_TRUE(drag(preview->mapToGlobal(from), preview->mapToGlobal(to)));
  ASSERT_TRUE(pump_until([&] { return window_->state().drawing_segments.size() == 1; }));
  const Json& mark = window_->state().drawing_segments[0].annotations.at(0);
  ASSERT_EQ(mark["type"], "circle");
  const auto canvas = [&](QPoint p) {
    // The preview lays the frame out 16 px inside its edges.
    return *preview_point_to_canvas(window_->frame_size(), QRectF(preview->rect().adjusted(16, 16, -16, -16)),
                                    QPointF(p), false);
  };
  const QPointF a = canvas(from), b = canvas(to);
  EXPECT_NEAR(mark["x"].get<double>(), (a.x() + b.x()) / 2, 1.0);
  EXPECT_NEAR(mark["y"].get<double>(), (a.y() + b.y()) / 2, 1.0);
  EXPECT_NEAR(mark["radius"].get<double>(), std::hypot(b.x() - a.x(), b.y() - a.y()) / 2, 1.0);
}

TEST_F(VideoPanelsOnX, PanelIconButtonsAreTwentyEightPixelsSquare) {
  window_->select_sidebar_tab(SidebarTab::Wallpaper);
  auto* add = shown("video-wallpaper-add");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->size(), QSize(28, 28));
}

}  // namespace
}  // namespace kestrova
