// The recording control's opening step and the video editor's closing step, on Qt's offscreen platform
// with real settings and a recording notifier.

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QWidget>

#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/system/notifications.h"
#include "app/windows/recording_control/recording_control_open.h"
#include "app/windows/video_editor/video_editor_close.h"
#include "support/app_context_test.h"

namespace kestrova {
namespace {

using WindowSteps = test::AppContextTest;

// Each case begins with both stored camera switches on and hands finish_recording_control_open a
// view whose callbacks count their calls. A failed preview turns the view's own switch off and
// raises one notice in all three failing cases. What gets stored differs: the recording settings
// for a plain toolbar, the all-in-one choices for that group, and nothing while a recording runs.
TEST_F(WindowSteps, RecordingControlCameraPreview) {
  struct Case {
    const char* what;
    bool camera_on;
    bool preview_fails;
    bool recording_running;
    bool all_in_one_group;
    // Expected calls of the preview callback. A failing preview still counts as 1, because the
    // callback adds to the counter before it returns its error.
    int previews;
    bool camera_after;
    bool stored_camera;      // recording.camera.enabled afterwards (stored true before)
    bool stored_all_in_one;  // all_in_one.recording.camera_enabled afterwards (stored true before)
    // Exact texts expected from the notifier. The part after the slash is the error string that
    // the preview callback returns.
    std::vector<std::string> notices;
  };
  const std::vector<Case> cases = {
      {.what = "camera off: no preview",
       .camera_on = false,
       .preview_fails = false,
       .recording_running = false,
       .all_in_one_group = false,
       .previews = 0,
       .camera_after = false,
       .stored_camera = true,
       .stored_all_in_one = true,
       .notices = {}},
      {.what = "preview shown",
       .camera_on = true,
       .preview_fails = false,
       .recording_running = false,
       .all_in_one_group = false,
       .previews = 1,
       .camera_after = true,
       .stored_camera = true,
       .stored_all_in_one = true,
       .notices = {}},
      {.what = "failure switches it off and stores it",
       .camera_on = true,
       .preview_fails = true,
       .recording_running = false,
       .all_in_one_group = false,
       .previews = 1,
       .camera_after = false,
       .stored_camera = false,
       .stored_all_in_one = true,
       .notices = {"Camera preview failed / no camera at /dev/video0"}},
      {.what = "in the all-in-one group",
       .camera_on = true,
       .preview_fails = true,
       .recording_running = false,
       .all_in_one_group = true,
       .previews = 1,
       .camera_after = false,
       .stored_camera = true,
       .stored_all_in_one = false,
       .notices = {"Camera preview failed / no camera at /dev/video0"}},
      {.what = "a running recording keeps the stored switch",
       .camera_on = true,
       .preview_fails = true,
       .recording_running = true,
       .all_in_one_group = false,
       .previews = 1,
       .camera_after = false,
       .stored_camera = true,
       .stored_all_in_one = true,
       .notices = {"Camera preview failed / no camera at /dev/video0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The notifier and the settings are shared by the whole loop, so both are put back first.
    // Without this, the false stored by the third case would still be there in the fourth, which
    // expects recording.camera.enabled to be true.
    notifier_->shown.clear();
    update_settings(context_.state.settings, [](SettingsConfig& s) {
      s.recording.camera.enabled = true;
      // The all-in-one case needs this on to expect a stored change; the toggle test below expects
      // a bar that does not remember to store nothing.
      s.all_in_one.remember_choices = true;
      s.all_in_one.recording.camera_enabled = true;
    });
    int previews = 0, menus = 0;
    RecordingControlOpening view{.camera_on = c.camera_on,
                                 .recording_running = c.recording_running,
                                 .all_in_one_group = c.all_in_one_group,
                                 .bounds_subscription = nullptr,
                                 .show_pending_device_menu = [&] { ++menus; },
                                 .show_camera_preview = [&]() -> std::expected<void, std::string> {
                                   ++previews;
                                   if (c.preview_fails)
                                     return std::unexpected(std::string("no camera at /dev/video0"));
                                   return {};
                                 }};
    QWidget window;
    window.resize(200, 80);
    window.show();
    // The window is already shown at 200 by 80, so the later resizes are changes of bounds on a
    // visible window. The view is passed by reference and read back afterwards: its camera switch
    // and its bounds subscription are both set in place.
    finish_recording_control_open(view, window, context_);
    EXPECT_EQ(previews, c.previews);
    EXPECT_EQ(view.camera_on, c.camera_after);
    const SettingsConfig stored = settings_snapshot(context_.state.settings);
    EXPECT_EQ(stored.recording.camera.enabled, c.stored_camera);
    EXPECT_EQ(stored.all_in_one.recording.camera_enabled, c.stored_all_in_one);
    EXPECT_EQ(notifier_->shown, c.notices);
    // Every change of the window's bounds runs the device menu step, until the subscription is replaced.
    window.resize(320, 80);
    // A count of exactly 1 after one resize also shows that opening did not run the menu step by
    // itself. No events are pumped in between, so the step has to run within the resize.
    EXPECT_EQ(menus, 1);
    // The view owns the subscription, and dropping it is what ends the menu step: the resize to
    // 400 leaves the count at 1.
    view.bounds_subscription.reset();
    window.resize(400, 80);
    EXPECT_EQ(menus, 1);
  }
}

// The toolbar's switches land where it came from: the all-in-one bar's remembered choices, else the
// recording settings; nothing from an all-in-one bar that does not remember, nor while a recording runs.
// Read back from config.json.
TEST_F(WindowSteps, RecordingTogglesAreStoredWhereTheToolbarCameFrom) {
  // Folds two inputs into one: whether the toolbar came from the all-in-one bar, passed as an
  // argument below, and whether that bar remembers, written into the settings.
  enum class From { Plain, AllInOneRemembering, AllInOneForgetting };
  struct Case {
    bool recording;
    From from;
    // True means the stored switch must end up off. Both start on, so a place left alone reads
    // back true.
    bool recording_settings_change, all_in_one_change;
  };
  // All six pairs of recording state and origin, each run for the three kinds, which makes 18
  // passes. Only the first two rows expect a write, and no row expects one in both places.
  const Case cases[] = {{false, From::Plain, true, false},
                        {false, From::AllInOneRemembering, false, true},
                        {false, From::AllInOneForgetting, false, false},
                        {true, From::Plain, false, false},
                        {true, From::AllInOneRemembering, false, false},
                        {true, From::AllInOneForgetting, false, false}};
  const RecordingToggle kinds[] = {RecordingToggle::SystemAudio, RecordingToggle::Microphone,
                                   RecordingToggle::Camera};
  for (const Case& c : cases) {
    for (const RecordingToggle kind : kinds) {
      SCOPED_TRACE(::testing::Message() << "recording " << c.recording << ", from "
                                        << static_cast<int>(c.from) << ", kind " << static_cast<int>(kind));
      // Every switch on, then this one switched off.
      update_settings(context_.state.settings, [&](SettingsConfig& s) {
        s.recording.system_audio = s.recording.mic_enabled = s.recording.camera.enabled = true;
        s.all_in_one.remember_choices = c.from == From::AllInOneRemembering;
        s.all_in_one.recording.system_audio = s.all_in_one.recording.mic_enabled =
            s.all_in_one.recording.camera_enabled = true;
      });
      // The false is the switch's new value, the opposite of what was just stored, so a write to
      // either place is visible.
      store_recording_toggle(c.recording, c.from != From::Plain, kind, false, context_.state.settings);
      // The check reads the file and not the settings in memory, so pending changes must reach the
      // disk before it is opened.
      flush_settings(context_.state.settings);
      std::ifstream file(dir_.path() / "config" / "config.json");
      const Json stored = Json::parse(file);
      const Json& rec = stored["recording"];
      const Json& aio = stored["allInOne"]["recording"];
      // The two groups name the camera differently: a nested camera.enabled under recording, a
      // flat cameraEnabled under the all-in-one choices. For a remembering bar, no recording and
      // kind Camera, this reads true and the all-in-one value reads false.
      const bool rec_value = kind == RecordingToggle::SystemAudio  ? rec["systemAudio"].get<bool>()
                             : kind == RecordingToggle::Microphone ? rec["micEnabled"].get<bool>()
                                                                   : rec["camera"]["enabled"].get<bool>();
      const bool aio_value = kind == RecordingToggle::SystemAudio  ? aio["systemAudio"].get<bool>()
                             : kind == RecordingToggle::Microphone ? aio["micEnabled"].get<bool>()
                                                                   : aio["cameraEnabled"].get<bool>();
      EXPECT_EQ(rec_value, !c.recording_settings_change);
      EXPECT_EQ(aio_value, !c.all_in_one_change);
    }
  }
}

// Adds to a counter owned by the caller, so several sinks can share one total. The counter must
// outlive every sink that points to it.
struct CountingSink : PlayingSink {
  int* stops;
  explicit CountingSink(int* s) : stops(s) {}
  void stop() override { ++*stops; }
};

// Closing has two gates, an open file dialog and then the save, and the preview is let go only
// after both are passed. Reference counts and the callbacks' counters show whether that happened.
TEST_F(WindowSteps, VideoEditorCloseReleasesThePreviewOnlyWhenItMayClose) {
  struct Case {
    const char* what;
    bool file_dialog_open;
    bool save_works;
    CloseVerdict verdict;
    // Zero for the open dialog: the close is refused before any save is tried.
    int saves;
  };
  const Case cases[] = {
      {.what = "a file dialog is open",
       .file_dialog_open = true,
       .save_works = true,
       .verdict = {.may_close = false, .save_failed = false},
       .saves = 0},
      {.what = "the save fails",
       .file_dialog_open = false,
       .save_works = false,
       .verdict = {.may_close = false, .save_failed = true},
       .saves = 1},
      {.what = "saved",
       .file_dialog_open = false,
       .save_works = true,
       .verdict = {.may_close = true, .save_failed = false},
       .saves = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int saves = 0, stops = 0, closes = 0;
    // The test keeps its own reference to the frame and to the source. With the editor's two
    // references to each, both counts stand at 3 before the call.
    auto frame = std::make_shared<const QImage>(64, 36, QImage::Format_RGB32);
    auto source = std::make_shared<int>(1);
    VideoEditorPreview editor{
        .file_dialog_open = c.file_dialog_open,
        .frame = frame,
        .cached_frame = std::pair{frame, std::string("frame-12")},
        .preview_audio = std::make_shared<int>(2),
        .playback = {.audio_output = PreviewAudioOutput{{std::make_shared<CountingSink>(&stops),
                                                         std::make_shared<CountingSink>(&stops)},
                                                        [&] { ++closes; }},
                     .sources = {source},
                     .sources_by_key = {{"music", source}}},
        .save_state_if_changed = [&] {
          ++saves;
          return c.save_works;
        }};
    EXPECT_EQ(prepare_video_editor_close(editor), c.verdict);
    EXPECT_EQ(saves, c.saves);
    if (c.verdict.may_close) {
      // The editor is still alive here, so these counts show what the call itself released and not
      // what a destructor did later.
      EXPECT_EQ(frame.use_count(), 1);  // only the test holds it now
      EXPECT_EQ(source.use_count(), 1);
      EXPECT_FALSE(editor.cached_frame || editor.preview_audio || editor.playback.audio_output);
      // Two sinks stopped once each on the shared counter, then one run of the output's close
      // callback.
      EXPECT_EQ(stops, 2);
      EXPECT_EQ(closes, 1);
    } else {
      // The three holders are the test, the editor's frame and the cached pair.
      EXPECT_EQ(frame.use_count(), 3);  // nothing was touched
      EXPECT_TRUE(editor.cached_frame && editor.preview_audio && editor.playback.audio_output);
      // Neither counter can go below zero, so a sum of 0 means no sink was stopped and the output
      // was not closed.
      EXPECT_EQ(stops + closes, 0);
    }
  }
}

}  // namespace
}  // namespace kestrova
