// The zoom, camera, audio and keyboard panels driven through their widgets on Qt's offscreen platform:
// state to widgets, widgets to state, one undo step per control.

#include "app/windows/video_editor/panels.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>

#include "editor_window_fixture.h"

namespace kestrova {
namespace {

// Opens a project window, brings one sidebar tab to the front and drives its widgets by object
// name, then compares the editor state and the panel's visible labels with the expected result.
// Changes run both ways: edits committed to the state show up in the widgets, and clicks, drags
// and combo choices show up in state(). The tests share window_ from the base fixture, so
// control() and texts() need an open project first. Rows appear and get their size only once
// layout has run, so the tests wait with pump_until before they first rely on either.
class SidePanelsTest : public test::EditorWindowTest {
 protected:
  // The window on `tab`, once the panel's heading `title` shows.
  VideoEditorWindow* open_on(SidebarTab tab, const char* title) {
    // Null comes back both when the project does not open and when the heading does not show in
    // time, so one ASSERT_NE in the test covers both.
    VideoEditorWindow* window = open_project();
    if (window == nullptr) return nullptr;
    window->resize(1300, 800);
    window->show();
    window->select_sidebar_tab(tab);
    // New rows show once the frame's layout has run.
    return test::pump_until([&] { return texts().contains(title); }) ? window : nullptr;
  }
  template <class T = QWidget>
  T* control(const char* id) {
    // findChild returns the first match, or null if the panel never built such a widget. A hidden
    // row is still found, so "not built" and "built but hidden" are different checks in the tests
    // below.
    return window_->side_panel()->column()->findChild<T*>(id);
  }
  // The visible texts of the panel, top to bottom.
  QStringList texts() {
    QStringList out;
    for (QLabel* label : window_->side_panel()->column()->findChildren<QLabel*>()) {
      // Labels of hidden rows stay children of the column and would be listed without this filter.
      // isVisibleTo asks about the chain of parents up to the window, not about the screen.
      if (label->isVisibleTo(window_)) out << label->text();
    }
    return out;
  }
  // Drags a slider from its left end to the place of `value` over [minimum, maximum].
  void drag_slider(QWidget& slider, double value, double minimum, double maximum, int moves = 1) {
    // The slider's range starts 7 px in from either edge, hence 14 px less than the width. With a
    // width of 214, the value 2.1 over [1, 3] is 0.55 of 200 usable pixels, so the target is 7 +
    // 110 = 117.
    const double usable = slider.width() - 14;
    const double target = 7 + usable * (value - minimum) / (maximum - minimum);
    mouse(slider, QEvent::MouseButtonPress, 0);
    // The moves are evenly spaced and the last lands exactly on the target, so the number of moves
    // does not change the final value.
    for (int i = 1; i <= moves; ++i) mouse(slider, QEvent::MouseMove, target * i / moves);
    mouse(slider, QEvent::MouseButtonRelease, target);
  }
  void add_zoom(const char* id) {
    // Goes through commit_edit as a real edit would, so it adds to the undo history. The fields
    // not set here keep their defaults, which is what the "new item" checks rely on.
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
  // The settings rows exist before anything is selected and are only hidden; a row that was not
  // built would give a null pointer here.
  EXPECT_FALSE(control("zoom-look-ahead")->isVisibleTo(&w));

  add_zoom("z");
  w.select_timeline_item("z");
  auto* level = control("zoom-level");
  ASSERT_TRUE(level->isVisibleTo(&w));
  // drag_slider computes its target from the width, so the slider must have been laid out before
  // the first drag.
  ASSERT_TRUE(test::pump_until([&] { return level->width() > 100; }));
  EXPECT_FALSE(texts().contains("Select a zoom segment on the timeline to edit its settings"));
  // A new item follows the project: 1.2 s is "Slow", smooth follow 0.3 "Very Fast", look-ahead "120ms".
  for (const char* shown :
       {"120%", "Slow", "Very Fast", "120ms", "Zoom follows cursor position and movement"})
    EXPECT_TRUE(texts().contains(shown)) << shown;
  EXPECT_FALSE(control("zoom-focus-picker")->isVisibleTo(&w));

  // Twenty moves of one drag: one step, snapped, shown.
  const std::size_t steps = w.edits().undo_size();
  // 2.1 is aimed at on purpose between two stops, so that the exact 2.0 below proves the snapping.
  drag_slider(*level, 2.1, 1, 3, 20);
  EXPECT_EQ(w.state().zoom_segments[0].zoom_level, 2.0);
  EXPECT_TRUE(texts().contains("200%"));
  // The count was taken after add_zoom, so the one extra step belongs to the drag alone, however
  // many moves it had.
  EXPECT_EQ(w.edits().undo_size(), steps + 1);
  drag_slider(*control("zoom-speed"), 0.73, 0.2, 2);
  // One slider writes both durations: 0.73 snaps to 0.7 for the way in and the way out alike. They
  // are optional values, and dereferencing them relies on the drag having set them.
  EXPECT_NEAR(*w.state().zoom_segments[0].transition_in_duration, 0.7, 1e-9);
  EXPECT_NEAR(*w.state().zoom_segments[0].transition_out_duration, 0.7, 1e-9);
  EXPECT_TRUE(texts().contains("Medium"));

  auto* mode = control<QComboBox>("zoom-target-mode");
  // Emits the signal that Qt sends for a user's choice; setting the index from code would not send
  // it. The index is looked up by the item's data, so the order of the entries may change.
  mode->activated(mode->findData("manual"));
  auto* picker = control("zoom-focus-picker");
  ASSERT_TRUE(picker->isVisibleTo(&w));
  EXPECT_EQ(w.state().zoom_segments[0].focus_point, (FocusPoint{0.5, 0.5}));
  ASSERT_TRUE(test::pump_until([&] { return picker->width() > 100; }));
  // A press on the far bottom right corner must give the focus (1, 1), the upper end of both axes,
  // starting from the centre at (0.5, 0.5).
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(picker->width(), picker->height()), QPointF(),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(picker, &press);
  EXPECT_EQ(w.state().zoom_segments[0].focus_point, (FocusPoint{1, 1}));

  control<QAbstractButton>("zoom-reset-level")->click();
  control<QAbstractButton>("zoom-reset-speed")->click();
  EXPECT_EQ(w.state().zoom_segments[0].zoom_level, 1.2);
  // Reset empties the optional instead of storing a number, so the item follows the project again
  // and the label returns to "Slow".
  EXPECT_FALSE(w.state().zoom_segments[0].transition_in_duration);
  EXPECT_TRUE(texts().contains("Slow"));

  w.select_timeline_item(std::nullopt);
  EXPECT_TRUE(texts().contains("Select a zoom segment on the timeline to edit its settings"));
}

TEST_F(SidePanelsTest, CameraPanelNeedsACameraRecording) {
  ASSERT_NE(open_on(SidebarTab::Camera, "No camera recording available for this video."), nullptr);
  // Compares the whole list, so any further visible label on the panel would fail the test.
  EXPECT_EQ(texts(), (QStringList{"No camera recording available for this video.",
                                  "Enable camera during recording to use camera overlay."}));
  // Without a recording the controls are not built at all, unlike the zoom rows, which are built
  // and hidden.
  EXPECT_EQ(control("camera-visible"), nullptr);
}

TEST_F(SidePanelsTest, CameraPanelEditsTheBubble) {
  open_project();
  ASSERT_NE(window_, nullptr);
  // The recording must be in the project folder before the tab is selected, so that the panel
  // opens with its controls and not with the notice.
  std::filesystem::copy_file(test::gop_video(), *window_->project_path() / "camera.mov");
  window_->edits().commit_edit([](VideoEditorState& s) {
    s.camera_style.position = "nowhere";
    s.camera_style.shape = "hexagon";
  });
  window_->resize(1300, 800);
  window_->show();
  window_->select_sidebar_tab(SidebarTab::Camera);
  ASSERT_TRUE(test::pump_until([&] { return texts().contains("Camera Overlay"); }));
  VideoEditorWindow& w = *window_;

  // An unknown position or shape picks nothing; a click repairs the position.
  auto* cell = control<QAbstractButton>("camera-pos-2-2");
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->text(), "bottom right");
  // No cell is selected while the position is unknown, so this style serves as the plain look to
  // compare a selected cell with. The numbers in the names are row, then column: 2-2 is bottom
  // right, 0-1 is top center.
  const QString unselected = cell->styleSheet();
  EXPECT_EQ(control<QComboBox>("camera-shape")->currentIndex(), -1);
  EXPECT_EQ(control<QComboBox>("camera-size")->currentText(), "Medium");
  control<QAbstractButton>("camera-pos-0-1")->click();
  EXPECT_EQ(w.state().camera_style.position, "top-center");
  EXPECT_NE(control<QAbstractButton>("camera-pos-0-1")->styleSheet(), unselected);
  auto* shape = control<QComboBox>("camera-shape");
  shape->activated(shape->findData("vertical"));
  EXPECT_EQ(w.state().camera_style.shape, "vertical");

  auto* padding = control("camera-padding");
  ASSERT_TRUE(test::pump_until([&] { return padding->width() > 100; }));
  drag_slider(*padding, 3.4, 0, 10);
  // Padding moves in whole numbers: 3.4 over [0, 10] ends at 3.
  EXPECT_EQ(w.state().camera_style.padding, 3);

  // Off hides the rest and keeps it; reset brings back every default, switches included.
  control<QAbstractButton>("camera-visible")->click();
  // click() needs the button enabled, not visible, so it works while the overlay is off. Mirroring
  // is on by default and this turns it off, which gives the reset below something to restore.
  control<QAbstractButton>("camera-mirrored")->click();
  EXPECT_FALSE(w.state().camera_style.visible);
  EXPECT_FALSE(padding->isVisibleTo(&w));
  EXPECT_EQ(w.state().camera_style.position, "top-center");
  control<QAbstractButton>("camera-visible")->click();
  control<QAbstractButton>("camera-reset")->click();
  EXPECT_EQ(w.state().camera_style, CameraStyle{});
  EXPECT_TRUE(control<QAbstractButton>("camera-mirrored")->isChecked());
}

TEST_F(SidePanelsTest, KeyboardPanel) {
  ASSERT_NE(open_on(SidebarTab::Keyboard, "No keyboard data available for this video."), nullptr);
  EXPECT_EQ(texts(), QStringList{"No keyboard data available for this video."});
  delete window_;
  // Cleared so that no dangling pointer is left for the second open or for the teardown.
  window_ = nullptr;

  open_project("keys.kestrova");
  ASSERT_NE(window_, nullptr);
  // An empty list is enough: the panel offers its controls once the file is there, whether or not
  // it holds any keys.
  std::ofstream(*window_->project_path() / "keys.json") << "[]";
  window_->resize(1300, 800);
  window_->show();
  window_->select_sidebar_tab(SidebarTab::Keyboard);
  ASSERT_TRUE(test::pump_until([&] { return texts().contains("Keyboard Overlay"); }));
  VideoEditorWindow& w = *window_;
  EXPECT_FALSE(texts().contains("Size"));  // off by default: no size, no reset

  control<QAbstractButton>("keyboard-visible")->click();
  ASSERT_TRUE(test::pump_until([&] { return texts().contains("Size"); }));
  auto* size = control<QComboBox>("keyboard-font-size");
  EXPECT_EQ(size->currentText(), "Medium");
  size->activated(size->findData("large"));
  EXPECT_EQ(w.state().keyboard_style.font_size, "large");

  control<QAbstractButton>("keyboard-reset")->click();
  EXPECT_EQ(w.state().keyboard_style, KeyboardStyle{});
  // The default style has the overlay off, so a full reset also unchecks the switch and takes the
  // size row away.
  EXPECT_FALSE(texts().contains("Size"));
  EXPECT_FALSE(control<QAbstractButton>("keyboard-visible")->isChecked());
}

// Builds one piece of audio. The name equals the id so that a card can be found by its label, an
// empty group stands for a track on its own, and volume and enabled keep their defaults.
MusicTrack track(const char* id, const char* group, const char* source, double speed = 1) {
  MusicTrack made;
  made.id = id;
  made.group_id = group;
  made.name = id;
  made.source = source;
  made.speed = speed;
  return made;
}

TEST_F(SidePanelsTest, AudioPanelActsOnGroupsAndTheirFirstPiece) {
  open_project();
  ASSERT_NE(window_, nullptr);
  ASSERT_TRUE(test::pump_until([&] { return window_->load_state() == ProjectLoad::Loaded; }));
  ASSERT_EQ(window_->has_system_audio(), false);  // the fixture video has no sound
  window_->edits().commit_edit([](VideoEditorState& s) {
    // Indexes 2 and 3 are two pieces of one group; the checks below use these positions to tell
    // the first piece from the second.
    s.music_tracks = {track("sys", "", "system"), track("voice", "", "mic"),
                      track("song", "song", "music", 1.1), track("song-1", "song", "music", 1.1)};
  });
  window_->resize(1300, 800);
  window_->show();
  window_->select_sidebar_tab(SidebarTab::Audio);
  ASSERT_TRUE(test::pump_until([&] { return texts().contains("song"); }));
  VideoEditorWindow& w = *window_;

  // The system track of a recording without system sound is left out; the split song is one card.
  EXPECT_FALSE(texts().contains("sys"));
  EXPECT_TRUE(texts().contains("voice"));
  // The microphone track has a card but no trash button; only the music card offers one, named
  // after its first piece.
  EXPECT_EQ(control("music-remove-voice"), nullptr);
  EXPECT_NE(control("music-remove-song"), nullptr);
  EXPECT_EQ(control("music-remove-song-1"), nullptr);
  const auto speeds = w.side_panel()->column()->findChildren<QComboBox*>("music-speed");
  ASSERT_EQ(speeds.size(), 2u);
  // Every card's speed select has the same object name, so it is picked by card order: voice
  // first, song second. The left-out system track adds none.
  QComboBox* song_speed = speeds[1];
  EXPECT_EQ(song_speed->currentIndex(), -1);  // 1.1 is no option
  song_speed->activated(song_speed->findData("1.5"));
  EXPECT_EQ(w.state().music_tracks[2].speed, 1.5);
  // Speed and volume act on the group's first piece alone: the second keeps 1.1 here and its
  // default 0.8 below.
  EXPECT_EQ(w.state().music_tracks[3].speed, 1.1);

  const auto volumes = w.side_panel()->column()->findChildren<QWidget*>("music-volume");
  ASSERT_EQ(volumes.size(), 2u);
  ASSERT_TRUE(test::pump_until([&] { return volumes[1]->width() > 60; }));
  drag_slider(*volumes[1], 0.5, 0, 1);
  EXPECT_NEAR(w.state().music_tracks[2].volume, 0.5, 0.011);
  EXPECT_EQ(w.state().music_tracks[3].volume, 0.8);

  // Off turns both pieces off and hides the rows of the card.
  control<QAbstractButton>("music-enabled-song")->click();
  EXPECT_FALSE(w.state().music_tracks[2].enabled);
  EXPECT_FALSE(w.state().music_tracks[3].enabled);
  // Looks the selects up anew on each call, so nothing depends on pointers taken before the click.
  // Only the voice card's select should remain visible.
  const auto shown_speeds = [&] {
    const auto all = w.side_panel()->column()->findChildren<QComboBox*>("music-speed");
    return std::ranges::count_if(all, [&](QComboBox* speed) { return speed->isVisibleTo(&w); });
  };
  EXPECT_TRUE(test::pump_until([&] { return shown_speeds() == 1; }));

  // The trash takes the first piece only.
  control<QAbstractButton>("music-remove-song")->click();
  ASSERT_EQ(w.state().music_tracks.size(), 3u);
  // Four tracks become three, and the second piece moves up from index 3 to index 2.
  EXPECT_EQ(w.state().music_tracks[2].id, "song-1");
}

}  // namespace
}  // namespace kestrova
