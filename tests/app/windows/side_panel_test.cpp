// The side panels' frame: the step table and labels, the slider gesture that makes a drag one undo step,
// a new tab's panel scrolled to its top, and the music group switch; on Qt's offscreen platform.

#include "app/windows/video_editor/side_panel.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>

#include "app/windows/video_editor/video_editor_window.h"
#include "editor_window_fixture.h"
#include "support/app_context_test.h"
#include "support/media_fixtures.h"
#include "support/qt_app.h"

namespace kestrova {
namespace {

TEST(SidePanelLabels, StepsPercentsAndSpeeds) {
  EXPECT_EQ(slider_step("zoom-level"), 0.25);
  EXPECT_EQ(slider_step("wallpaper-shadow"), 1.0);
  EXPECT_EQ(slider_step("Zoom-level"), std::nullopt);  // ids match exactly
  EXPECT_DOUBLE_EQ(snap_slider_value("cursor-size", 37.4), 35);
  EXPECT_DOUBLE_EQ(snap_slider_value("music-volume", 0.456), 0.46);
  EXPECT_DOUBLE_EQ(snap_slider_value("no-such-slider", 0.4567), 0.4567);  // raw

  const std::pair<double, const char*> percents[] = {{0.125, "13%"},        {0, "0%"},
                                                     {1, "100%"},           {std::nan(""), "0%"},
                                                     {1e12, "2147483647%"}, {-1e12, "-2147483648%"}};
  for (const auto& [fraction, text] : percents) EXPECT_EQ(percent_label(fraction), text) << fraction;

  const std::pair<double, const char*> speeds[] = {{0.3, "Very Fast"}, {0.31, "Fast"}, {0.6, "Fast"},
                                                   {1.0, "Medium"},    {1.5, "Slow"},  {1.51, "Very Slow"}};
  for (const auto& [seconds, text] : speeds) EXPECT_EQ(speed_label_for_duration(seconds), text) << seconds;
}

using SidePanelTest = test::EditorWindowTest;

// A drag through twenty values is one undo step back to the press; a drag that ends where it began is none.
TEST_F(SidePanelTest, ASliderDragIsOneUndoStep) {
  VideoEditorWindow* window = open_project();
  ASSERT_NE(window, nullptr);
  window->set_panel_builder(SidebarTab::Cursor, [](PanelHost& w, const PanelFacts&) {
    SidePanelContent content;
    const double size = w.state().cursor_style.size;
    content.rows.push_back(slider_row("cursor-size", "Size", QString::number(size), size, 0, 200,
                                      {.pressed = [&w] { w.begin_slider_gesture(); },
                                       .changed =
                                           [&w](double v) {
                                             w.commit_edit([v](VideoEditorState& s) {
                                               s.cursor_style.size = static_cast<float>(v);
                                             });
                                           },
                                       .released = [&w] { w.end_slider_gesture(); }}));
    return content;
  });
  window->resize(1300, 800);
  window->show();
  auto* slider = window->side_panel()->findChild<QWidget*>("cursor-size");
  ASSERT_NE(slider, nullptr);
  ASSERT_TRUE(test::pump_until([&] { return slider->width() > 100; }));
  const float before = window->state().cursor_style.size;

  mouse(*slider, QEvent::MouseButtonPress, 10);
  for (int i = 1; i <= 20; ++i) mouse(*slider, QEvent::MouseMove, 10 + i * 5);
  mouse(*slider, QEvent::MouseButtonRelease, 110);
  EXPECT_EQ(window->edits().undo_size(), 1u);
  const float dragged = window->state().cursor_style.size;
  EXPECT_EQ(std::fmod(dragged, 5.0f), 0.0f);  // snapped to the size's step

  // Out and back to where it was pressed: no step.
  mouse(*slider, QEvent::MouseButtonPress, 110);
  mouse(*slider, QEvent::MouseMove, 150);
  mouse(*slider, QEvent::MouseMove, 110);
  mouse(*slider, QEvent::MouseButtonRelease, 110);
  EXPECT_EQ(window->state().cursor_style.size, dragged);
  EXPECT_EQ(window->edits().undo_size(), 1u);

  window->undo();
  EXPECT_EQ(window->state().cursor_style.size, before);
}

// A panel scrolled down shows the next tab from its top; a tab's name is matched exactly.
TEST_F(SidePanelTest, ANewTabStartsAtTheTop) {
  VideoEditorWindow* window = open_project();
  ASSERT_NE(window, nullptr);
  const auto tall = [](PanelHost&, const PanelFacts&) {
    SidePanelContent content;
    for (int i = 0; i < 30; ++i) content.rows.push_back(panel_label_value_row("Row", "A row of the panel"));
    return content;
  };
  window->set_panel_builder(SidebarTab::Audio, tall);
  window->set_panel_builder(SidebarTab::Zoom, tall);
  window->resize(1300, 800);
  window->show();
  window->select_sidebar_tab(SidebarTab::Audio);
  QScrollBar* bar = window->side_panel()->scroll_area()->verticalScrollBar();
  ASSERT_TRUE(test::pump_until([&] { return bar->maximum() > 0; }));
  bar->setValue(bar->maximum());
  window->select_sidebar_tab(SidebarTab::Zoom);
  EXPECT_EQ(bar->value(), 0);

  for (const char* name : {"Zoom", ""}) {
    window->edits().change_without_history([&](VideoEditorState& s) { s.ui.sidebar_tab = name; });
    EXPECT_EQ(window->sidebar_tab(), static_cast<std::size_t>(SidebarTab::Cursor)) << name;
  }
}

// The tabs this window builds show their controls in the frame, one of each, and the drawing tools act.
TEST_F(SidePanelTest, TheTabsControlsSitInTheFrame) {
  VideoEditorWindow* window = open_project();
  ASSERT_NE(window, nullptr);
  window->resize(1300, 800);
  window->show();
  const std::pair<SidebarTab, const char*> controls[] = {
      {SidebarTab::Zoom, "zoom-auto-generate"},  {SidebarTab::Subtitle, "subtitle-import"},
      {SidebarTab::Subtitle, "subtitle-create"}, {SidebarTab::Cursor, "cursor-edit-data"},
      {SidebarTab::Drawing, "drawing-tool-pen"}, {SidebarTab::Export, "export-start"}};
  for (const auto& [tab, id] : controls) {
    window->select_sidebar_tab(tab);
    // The rows show, and the tab before lets go of its own, once the events have run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto shown = [&] {
      const auto found = window->side_panel()->column()->findChildren<QAbstractButton*>(id);
      return found.size() == 1 && found[0]->isVisibleTo(window);
    };
    EXPECT_TRUE(test::pump_until(shown)) << id;
  }

  window->select_sidebar_tab(SidebarTab::Drawing);
  window->side_panel()->column()->findChild<QAbstractButton*>("drawing-tool-pen")->click();
  EXPECT_EQ(window->drawing_tool()->kind, AnnotationKind::Pen);
  window->side_panel()->column()->findChild<QAbstractButton*>("drawing-tool-select")->click();
  EXPECT_FALSE(window->drawing_tool());
}

// The three pieces of a split track go off together, in one edit.
TEST_F(SidePanelTest, AMusicGroupSwitchesAsOne) {
  VideoEditorWindow* window = open_project();
  ASSERT_NE(window, nullptr);
  window->edits().commit_edit([](VideoEditorState& s) {
    for (const char* id : {"a", "a-1", "a-2", "b"}) {
      MusicTrack track;
      track.id = id;
      track.group_id = std::string(id) == "b" ? "" : "a";
      s.music_tracks.push_back(track);
    }
  });
  const std::size_t steps = window->edits().undo_size();
  window->set_music_group_enabled("a", false);
  for (const MusicTrack& track : window->state().music_tracks)
    EXPECT_EQ(track.enabled, track.id == "b") << track.id;
  EXPECT_EQ(window->edits().undo_size(), steps + 1);
  window->set_music_group_enabled("a", false);  // nothing changes: no step
  EXPECT_EQ(window->edits().undo_size(), steps + 1);
}

// A drag over the zoom focus picker aims the selected zoom item by hand, as one undo step.
TEST_F(SidePanelTest, TheFocusPickerAimsTheSelectedZoom) {
  VideoEditorWindow* window = open_project();
  ASSERT_NE(window, nullptr);
  window->edits().commit_edit([](VideoEditorState& s) {
    ZoomSegment zoom;
    zoom.id = "z";
    zoom.end_time = 1;
    s.zoom_segments = {zoom};
  });
  window->select_timeline_item("z");
  QWidget picker;
  picker.resize(200, 100);
  window->follow_zoom_focus_drag(picker);
  const std::size_t steps = window->edits().undo_size();
  const auto send = [&](QEvent::Type type, QPointF at) {
    QMouseEvent event(type, at, picker.mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&picker, &event);
  };
  // Each point over the picker is its own edit; off the picker the drag stores nothing, so the point kept
  // is the last one over it. The aim's mode is the select's business, not the picker's.
  send(QEvent::MouseButtonPress, {50, 50});
  send(QEvent::MouseMove, {100, 10});
  send(QEvent::MouseMove, {150, 25});
  send(QEvent::MouseMove, {260, 120});
  send(QEvent::MouseMove, {-5, 50});
  send(QEvent::MouseButtonRelease, {-5, 50});
  const ZoomSegment& zoom = window->state().zoom_segments.at(0);
  EXPECT_EQ(zoom.focus_point, (FocusPoint{0.75, 0.25}));
  EXPECT_EQ(zoom.target_mode, std::nullopt);
  EXPECT_EQ(window->edits().undo_size(), steps + 3);
  window->undo();
  EXPECT_EQ(window->state().zoom_segments.at(0).focus_point, (FocusPoint{0.5, 0.1}));
}

}  // namespace
}  // namespace kestrova
