// The zoom, camera, audio and keyboard panels driven through their widgets on Qt's offscreen platform:
// state to widgets, widgets to state, one undo step per control.

#include "app/windows/video_editor/panels.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>

#include "editor_window_fixture.h"

namespace kestrova {
namespace {

class SidePanelsTest : public test::EditorWindowTest {
 protected:
  // The window on `tab`, once the panel's heading `title` shows.
  VideoEditorWindow* open_on(SidebarTab tab, const char* title) {
    VideoEditorWindow* window = open_project();
    if (window == nullptr) return nullptr;
    window->resize(1300, 800);
    window->show();
    window->select_sidebar_tab(static_cast<std::size_t>(tab));
    // New rows show once the frame's layout has run.
    return test::pump_until([&] { return texts().contains(title); }) ? window : nullptr;
  }
  template <class T = QWidget>
  T* control(const char* id) {
    return window_->side_panel()->column()->findChild<T*>(id);
  }
  // The visible texts of the panel, top to bottom.
  QStringList texts() {
    QStringList out;
    for (QLabel* label : window_->side_panel()->column()->findChildren<QLabel*>()) {
      if (label->isVisibleTo(window_)) out << label->text();
    }
    return out;
  }
  // Drags a slider from its left end to the place of `value` over [minimum, maximum].
  void drag_slider(QWidget& slider, double value, double minimum, double maximum, int moves = 1) {
    const double usable = slider.width() - 14;
    const double target = 7 + usable * (value - minimum) / (maximum - minimum);
    mouse(slider, QEvent::MouseButtonPress, 0);
    for (int i = 1; i <= moves; ++i) mouse(slider, QEvent::MouseMove, target * i / moves);
    mouse(slider, QEvent::MouseButtonRelease, target);
  }
  void add_zoom(const char* id) {
    window_->edits().commit_edit([&](VideoEditorState& s) {
      ZoomSegment zoom;
      zoom.id = id;
      zoom.end_time = 1;
      s.zoom_segments.push_back(zoom);
    });
  }
};

TEST_F(SidePanelsTest, ZoomPanelFollowsTheSelectedItem) {
  ASSERT_NE(open_on(SidebarTab::Zoom, "Auto Zoom"), nullptr);
  VideoEditorWindow& w = *window_;
  auto* generate = control<QAbstractButton>("zoom-auto-generate");
  ASSERT_NE(generate, nullptr);
  EXPECT_FALSE(generate->isEnabled());  // no pointer track in this project
  EXPECT_TRUE(texts().contains("No cursor data recorded for this video"));
  EXPECT_TRUE(texts().contains("Select a zoom segment on the timeline to edit its settings"));
  EXPECT_FALSE(control("zoom-look-ahead")->isVisibleTo(&w));

  add_zoom("z");
  w.select_timeline_item("z");
  auto* level = control("zoom-level");
  ASSERT_TRUE(level->isVisibleTo(&w));
  ASSERT_TRUE(test::pump_until([&] { return level->width() > 100; }));
  EXPECT_FALSE(texts().contains("Select a zoom segment on the timeline to edit its settings"));
  // A new item follows the project: 1.2 s is "Slow", smooth follow 0.3 "Very Fast", look-ahead "120ms".
  for (const char* shown :
       {"120%", "Slow", "Very Fast", "120ms", "Zoom follows cursor position and movement"})
    EXPECT_TRUE(texts().contains(shown)) << shown;
  EXPECT_FALSE(control("zoom-focus-picker")->isVisibleTo(&w));

  // Twenty moves of one drag: one step, snapped, shown.
  const std::size_t steps = w.edits().undo_size();
  drag_slider(*level, 2.1, 1, 3, 20);
  EXPECT_EQ(w.state().zoom_segments[0].zoom_level, 2.0);
  EXPECT_TRUE(texts().contains("200%"));
  EXPECT_EQ(w.edits().undo_size(), steps + 1);
  drag_slider(*control("zoom-speed"), 0.73, 0.2, 2);
  EXPECT_NEAR(*w.state().zoom_segments[0].transition_in_duration, 0.7, 1e-9);
  EXPECT_NEAR(*w.state().zoom_segments[0].transition_out_duration, 0.7, 1e-9);
  EXPECT_TRUE(texts().contains("Medium"));

  auto* mode = control<QComboBox>("zoom-target-mode");
  mode->activated(mode->findData("manual"));
  auto* picker = control("zoom-focus-picker");
  ASSERT_TRUE(picker->isVisibleTo(&w));
  EXPECT_EQ(w.state().zoom_segments[0].focus_point, (FocusPoint{0.5, 0.5}));
  ASSERT_TRUE(test::pump_until([&] { return picker->width() > 100; }));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(picker->width(), picker->height()), QPointF(),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(picker, &press);
  EXPECT_EQ(w.state().zoom_segments[0].focus_point, (FocusPoint{1, 1}));

  control<QAbstractButton>("zoom-reset-level")->click();
  control<QAbstractButton>("zoom-reset-speed")->click();
  EXPECT_EQ(w.state().zoom_segments[0].zoom_level, 1.2);
  EXPECT_FALSE(w.state().zoom_segments[0].transition_in_duration);
  EXPECT_TRUE(texts().contains("Slow"));

  w.select_timeline_item(std::nullopt);
  EXPECT_TRUE(texts().contains("Select a zoom segment on the timeline to edit its settings"));
}

}  // namespace
}  // namespace kestrova
