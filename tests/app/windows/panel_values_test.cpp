// The side panels' value rules: the slider snapping and whole-number table, the selects, the zoom item's
// sliders and aim, the wallpaper choices, the music rows; and through the window, that an equal value or
// an unreadable option leaves no undo step and a removed row takes only its own pieces.

#include "app/windows/video_editor/panel_values.h"

#include <cmath>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "app/windows/video_editor/video_editor_window.h"
#include "editor_window_fixture.h"

namespace kestrova {
namespace {

// Sets just an id and an end time, so the other fields keep their defaults and a test can tell
// what the call under test has written.
ZoomSegment zoom_item(const char* id) {
  ZoomSegment zoom;
  zoom.id = id;
  zoom.end_time = 2;
  return zoom;
}

TEST(PanelValues, SlidersSnapByStepAndWholeFieldsRound) {
  // A step of 0 turns snapping off: 0.137 then passes through unchanged, while 12.5 still becomes
  // 13 because the corners field holds whole numbers. The field getter is a plain function
  // pointer, so the lambdas in the table must not capture anything.
  struct Case {
    const char* id;
    double step, value, expected;
    double (*field)(const VideoEditorState&);
  };
  // With a step, the value goes to the nearest multiple: 37.4 / 5 is 7.48, so 7 steps give 35, and
  // 112 / 5 is 22.4, so 22 steps give 110. A tie shows in the last row: -1.25 / 0.5 is -2.5, which
  // rounds to -3 steps, or -1.5.
  const Case cases[] = {
      {"wallpaper-padding", 5, 37.4, 35, [](const VideoEditorState& s) { return s.wallpaper.padding; }},
      {"cursor-smoothing", 0.1, 0.43, 0.4,
       [](const VideoEditorState& s) { return s.cursor_style.smoothing; }},
      {"cursor-size", 5, 112, 110, [](const VideoEditorState& s) { return s.cursor_style.size; }},
      {"camera-corners", 1, 3.4, 3, [](const VideoEditorState& s) { return s.camera_style.border_radius; }},
      {"wallpaper-shadow", 1, 12.6, 13, [](const VideoEditorState& s) { return s.wallpaper.shadow; }},
      {"wallpaper-corners", 0, 12.5, 13, [](const VideoEditorState& s) { return s.wallpaper.corners; }},
      {"zoom-look-ahead", 0, 0.137, 0.137,
       [](const VideoEditorState& s) { return s.zoom_settings.look_ahead; }},
      {"audio-keyboard-volume", 0.01, 0.456, 0.46,
       [](const VideoEditorState& s) { return s.audio_style.keyboard_sound_volume; }},
      {"cursor-idle-timeout", 0.5, -1.25, -1.5,  // halves away from zero
       [](const VideoEditorState& s) { return s.cursor_style.hide_on_idle_timeout; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // A fresh state for each row, so no value left by an earlier slider can satisfy a later check.
    VideoEditorState state;
    EXPECT_TRUE(apply_panel_slider(state, c.id, c.step, c.value, std::nullopt));
    // Compared with a tolerance because multiples of steps such as 0.1 and 0.01 have no exact
    // binary form.
    EXPECT_NEAR(c.field(state), c.expected, 1e-9);
  }
  VideoEditorState state;
  // An unknown id is reported by the return value and must leave the whole state equal to a
  // default one.
  EXPECT_FALSE(apply_panel_slider(state, "no-such-slider", 1, 3, std::nullopt));
  EXPECT_EQ(state, VideoEditorState{});
}

TEST(PanelValues, ZoomItemSlidersActOnTheSelectedZoomOnly) {
  VideoEditorState state;
  state.zoom_segments = {zoom_item("a"), zoom_item("b")};
  const VideoEditorState before = state;
  // Two ways to have no zoom selected: no selection at all, and a selected id that belongs to none
  // of the zoom items. Neither may fall back to some other zoom.
  for (const std::optional<std::string>& selected :
       {std::optional<std::string>(), std::optional<std::string>("clip-1")}) {
    apply_panel_slider(state, "zoom-level", 0.25, 2.1, selected);
    apply_panel_slider(state, "zoom-speed", 0.1, 0.73, selected);
    EXPECT_EQ(state, before);
  }
  // The level 2.1 / 0.25 is 8.4, so 8 steps give 2.0; the speed 0.73 / 0.1 is 7.3, so 7 steps give
  // 0.7.
  apply_panel_slider(state, "zoom-level", 0.25, 2.1, "b");
  apply_panel_slider(state, "zoom-speed", 0.1, 0.73, "b");
  EXPECT_DOUBLE_EQ(state.zoom_segments[1].zoom_level, 2.0);
  EXPECT_NEAR(*state.zoom_segments[1].transition_in_duration, 0.7, 1e-9);
  // The one speed slider writes both transitions, so they must be equal after it.
  EXPECT_EQ(state.zoom_segments[1].transition_in_duration, state.zoom_segments[1].transition_out_duration);
  EXPECT_EQ(state.zoom_segments[0], before.zoom_segments[0]);
}

TEST(PanelValues, ManualAimStartsAtTheCentreAndKeepsAMovedPoint) {
  VideoEditorState state;
  state.zoom_segments = {zoom_item("z")};
  // No focus point has been given yet, so switching to manual has to supply one: the middle of the
  // frame, as fractions of its size.
  apply_zoom_target_mode(state, "z", "manual");
  EXPECT_EQ(state.zoom_segments[0].focus_point, (FocusPoint{0.5, 0.5}));
  state.zoom_segments[0].focus_point = FocusPoint{0.9, 0.1};
  // The round trip through auto must not lose the point: the centre is only a starting value, and
  // going back to manual may not write it over a point already there.
  apply_zoom_target_mode(state, "z", "auto");
  apply_zoom_target_mode(state, "z", "manual");
  EXPECT_EQ(state.zoom_segments[0].focus_point, (FocusPoint{0.9, 0.1}));
  EXPECT_EQ(state.zoom_segments[0].target_mode, "manual");
}

TEST(PanelValues, SelectsCopyTheOptionIntoTheirField) {
  VideoEditorState state;
  apply_panel_select(state, PanelSelect::CameraShape, "circle");
  apply_panel_select(state, PanelSelect::KeyboardFontSize, "large");
  apply_panel_select(state, PanelSelect::KeyboardSoundType, "cherry-red");
  apply_panel_select(state, PanelSelect::FirstFrameFit, "contain");
  EXPECT_EQ(state.camera_style.shape, "circle");
  EXPECT_EQ(state.keyboard_style.font_size, "large");
  EXPECT_EQ(state.audio_style.keyboard_sound_type, "cherry-red");
  EXPECT_EQ(state.first_frame.fit, "contain");
  // The enumerator also maps to the control's text id, its words in lower case joined by hyphens.
  EXPECT_EQ(panel_select_id(PanelSelect::SubtitleBackgroundColor), "subtitle-background-color");
}

TEST(PanelValues, AGradientReplacesTheImageAndShowsTheWallpaper) {
  VideoEditorState state;
  state.wallpaper.background_image = "/pictures/beach.png";
  apply_gradient(state, {.id = "sunset", .colors = {"#ff7e5f", "#feb47b"}, .angle = 135});
  // Compared as text, so the key order counts as well as the values, and the angle must be stored
  // as a floating-point number: 135 is written as 135.0.
  EXPECT_EQ(state.wallpaper.gradient->dump(),
            R"({"id":"sunset","colors":["#ff7e5f","#feb47b"],"angle":135.0})");
  EXPECT_FALSE(state.wallpaper.background_image);
  EXPECT_TRUE(state.wallpaper.enabled);
  EXPECT_EQ(state.wallpaper.padding, 50);

  // Off keeps the choice; the same gradient again brings it back, and a padding set by hand stays.
  state.wallpaper.enabled = false;
  state.wallpaper.padding = 12;
  // A copy, not a reference, since the next call may write the gradient again and the check would
  // then compare it with itself.
  const Json kept = *state.wallpaper.gradient;
  apply_gradient(state, {.id = "sunset", .colors = {"#ff7e5f", "#feb47b"}, .angle = 135});
  EXPECT_EQ(state.wallpaper.gradient, kept);
  EXPECT_TRUE(state.wallpaper.enabled);
  EXPECT_EQ(state.wallpaper.padding, 12);

  // The exclusion works the other way too: choosing an image clears the gradient, so the two are
  // not held together.
  apply_background_image(state, "/pictures/beach.png");
  EXPECT_FALSE(state.wallpaper.gradient);
  EXPECT_EQ(state.wallpaper.background_image, "/pictures/beach.png");
}

TEST(PanelValues, MusicSpeedAndVolumeStayInRange) {
  // The whole text must read as a number, so "2x" is refused like "abc". Zero, negatives and "nan"
  // are raised to the floor of 0.01, but "inf" gives no speed.
  const std::pair<const char*, std::optional<double>> speeds[] = {
      {"1.5", 1.5},          {"0", 0.01},        {"-2", 0.01},         {"nan", 0.01},
      {"abc", std::nullopt}, {"", std::nullopt}, {"2x", std::nullopt}, {"inf", std::nullopt}};
  for (const auto& [option, speed] : speeds) EXPECT_EQ(music_speed_from_option(option), speed) << option;

  // Clamped to 0 through 1 and snapped: 0.456 is 45.6 steps of 0.01, so 46 steps give 0.46. NaN
  // becomes 0 and so never reaches the state.
  const std::pair<double, double> volumes[] = {{1.2, 1}, {-0.1, 0}, {0.456, 0.46}, {std::nan(""), 0}};
  for (const auto& [value, volume] : volumes)
    EXPECT_NEAR(music_volume_from_slider(0.01, value), volume, 1e-9) << value;
}

using PanelValuesWindowTest = test::EditorWindowTest;

TEST_F(PanelValuesWindowTest, EqualOrUnreadableValuesLeaveNoUndoStep) {
  VideoEditorWindow* window = open_project();
  ASSERT_NE(window, nullptr);
  // Two pieces of one split track: they share a group id but have their own ids, and the first
  // piece's id equals the group's. Removing by group instead of by id would take both.
  window->edits().commit_edit([](VideoEditorState& s) {
    for (const char* id : {"m", "m-1"}) {
      MusicTrack track;
      track.id = id;
      track.group_id = "m";
      s.music_tracks.push_back(track);
    }
  });
  // Taken after the setup edit, so the counts below cover only the calls under test.
  const std::size_t steps = window->edits().undo_size();
  window->set_music_track_speed("m", "abc");
  window->set_music_track_volume("m", 0.01, 0.8);  // the volume it has
  window->set_panel_select(PanelSelect::CameraShape, window->state().camera_style.shape);
  window->set_panel_slider("zoom-level", 0.25, 2);  // no zoom item selected
  window->set_zoom_target_mode("manual");
  EXPECT_EQ(window->edits().undo_size(), steps);

  // Unlike "abc", "0" is readable: it is raised to 0.01, which differs from the current speed and
  // so makes one undo step.
  window->set_music_track_speed("m", "0");
  EXPECT_EQ(window->state().music_tracks[0].speed, 0.01);
  EXPECT_EQ(window->edits().undo_size(), steps + 1);

  // The row's trash takes its own piece; the other piece of the split track stays.
  window->remove_music_track("m");
  ASSERT_EQ(window->state().music_tracks.size(), 1u);
  EXPECT_EQ(window->state().music_tracks[0].id, "m-1");
  window->remove_music_track("gone");
  // The two steps are the speed change and the removal of "m"; removing an id that no track has
  // adds none.
  EXPECT_EQ(window->edits().undo_size(), steps + 2);
}

}  // namespace
}  // namespace kestrova
