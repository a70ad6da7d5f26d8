// The recording toolbar's pure rules: its place and size, the start delay, project folder names, the
// recorder's error events, the first project state, the device menus' rows and labels.

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/capture/capture_coordinator.h"
#include "app/video/project/editor_state.h"
#include "app/video_jobs/recording_handoff.h"
#include "app/windows/recording_control/recording_control.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Checks the toolbar's rules by calling free functions with plain values and comparing what they
// return, without opening a toolbar window or starting a daemon. Most of the tests walk a table of
// cases, and a trace names the case that fails. The project folder test is the one that touches
// the disk, inside its own temporary directory. The tests share no state, so their order does not
// matter. The helper here sets just a target's place and size and leaves its other fields at their
// defaults.
RecordingTarget rect(int x, int y, int w, int h) {
  RecordingTarget t;
  t.x = x;
  t.y = y;
  t.width = w;
  t.height = h;
  return t;
}

TEST(RecordingToolbarRules, BoundsFollowTheTargetsDisplayAndState) {
  // The second rectangle is the one the toolbar's top is measured from: on the second display it
  // starts 30 px lower, so the toolbar sits at 30 + 20 = 50 rather than at 20.
  const std::vector<ToolbarDisplay> two = {{QRect(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080)},
                                           {QRect(1920, 0, 1280, 1024), QRectF(1920, 30, 1280, 994)}};
  struct Case {
    const char* what;
    // This is the width of the content, not of the window: the window is 32 px wider and at least
    // 332 px. A content of 376 gives 408, while 236 would give 268 and is raised to 332.
    float width;
    ToolbarExtra extra;
    RecordingTarget target;
    std::vector<ToolbarDisplay> displays;
    QRect expected;
  };
  // The target's centre picks the display, and the toolbar is centred on that display, not on the
  // target: 960 - 332 / 2 = 794 on the first, 1920 + 640 - 166 = 2394 on the second. In the last
  // case the centre is x = 1900 + 20 = 1920, one past the first display's last column, so the
  // second display takes it. With no display the result is centred as on a screen 1920 px wide:
  // 960 - 432 / 2 = 744.
  const Case cases[] = {
      {"idle without a label", 236, ToolbarExtra::None, rect(0, 0, 1920, 1080), two, QRect(794, 20, 332, 52)},
      {"idle with a label", 376, ToolbarExtra::None, rect(0, 0, 1920, 1080), two, QRect(756, 20, 408, 52)},
      {"countdown", 236, ToolbarExtra::Countdown, rect(0, 0, 1920, 1080), two, QRect(794, 20, 332, 148)},
      {"menu", 236, ToolbarExtra::Menu, rect(0, 0, 1920, 1080), two, QRect(794, 20, 332, 300)},
      {"second display, below its panel", 236, ToolbarExtra::None, rect(2000, 100, 800, 600), two,
       QRect(1920 + 474, 50, 332, 52)},
      {"centre on no display: the first", 236, ToolbarExtra::None, rect(-5000, -5000, 10, 10), two,
       QRect(794, 20, 332, 52)},
      {"no display at all", 400, ToolbarExtra::None, rect(0, 0, 10, 10), {}, QRect(744, 20, 432, 52)},
      {"right edge is outside", 236, ToolbarExtra::None, rect(1900, 0, 40, 40), two,
       QRect(1920 + 474, 50, 332, 52)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(toolbar_bounds(c.width, c.extra, c.target, c.displays), c.expected);
  }
}

// A label adds 140 px to the idle width, 236 + 140 = 376. While recording, the width also depends
// on whether the camera was on at the start. An override replaces the computed width altogether,
// even with the recording and camera flags set.
TEST(RecordingToolbarRules, ContentWidthPerState) {
  auto width = [](bool recording, bool label, bool camera_at_start, std::optional<float> override_width) {
    return toolbar_content_width(ToolbarWidthInput{.recording = recording,
                                                   .has_label = label,
                                                   .camera_enabled_at_start = camera_at_start,
                                                   .width_override = override_width});
  };
  EXPECT_EQ(width(false, false, false, std::nullopt), 236);
  EXPECT_EQ(width(false, true, false, std::nullopt), 376);
  EXPECT_EQ(width(true, false, true, std::nullopt), 400);
  EXPECT_EQ(width(true, true, false, std::nullopt), 492);
  EXPECT_EQ(width(true, false, true, 123.0f), 123);
}

TEST(RecordingToolbarRules, StartDelayIsRoundedAndKeptWithinTenSeconds) {
  // Halves round up, so 2.5 becomes 3, and finite values are then held between 0 and 10. Infinity
  // gives 0 and not the upper limit, so values that are not finite have to be sorted out before
  // the clamp.
  const std::pair<double, std::uint32_t> cases[] = {
      {0.4, 0}, {2.5, 3}, {2.6, 3},          {3, 3},
      {25, 10}, {-2, 0},  {std::nan(""), 0}, {std::numeric_limits<double>::infinity(), 0}};
  for (const auto& [setting, seconds] : cases) {
    SCOPED_TRACE(setting);
    EXPECT_EQ(start_delay_seconds(setting), seconds);
  }
}

TEST(RecordingToolbarRules, ProjectFoldersAreNumberedAndLoseTrailingDots) {
  test::TempDir dir;
  // Neither "a" nor "b" exists yet, so the first call also has to create the missing parent
  // folders.
  const fs::path recordings = dir.path() / "a" / "b";
  // The order of the three calls matters: each leaves its folder on disk, and the next one finds
  // the name taken and counts on from 2.
  auto first = create_recording_project(recordings, "X");
  auto second = create_recording_project(recordings, "X");
  auto third = create_recording_project(recordings, "X");
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->filename(), "X.kestrova");
  EXPECT_EQ(second->filename(), "X 2.kestrova");
  EXPECT_EQ(third->filename(), "X 3.kestrova");

  EXPECT_EQ(recording_project_name("Clip..."), "Clip");
  EXPECT_EQ(recording_project_name("%type"), "Recording");
  EXPECT_EQ(recording_project_name("").rfind("Recording ", 0), 0U);

  // A file where the recordings folder should be.
  const fs::path blocked = dir.path() / "file";
  // An empty regular file is enough: a path cannot continue below a file, so creating "sub" under
  // it must fail. Without the file the folders would simply be created and nothing would be
  // refused.
  std::FILE* f = std::fopen(blocked.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  auto refused = create_recording_project(blocked / "sub", "X");
  ASSERT_FALSE(refused);
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
  // The reason after the folder's path is left open and is printed if the check fails.
  EXPECT_EQ(refused.error().rfind(
                "Could not create a recording project in " + (blocked / "sub").string() + ". ", 0),
            0U)
      << refused.error();
}

TEST(RecordingToolbarRules, RecorderErrorEvents) {
  auto read = read_recorder_error("screen-recorder:error", Json::object());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->code, "");
  EXPECT_EQ(read->message, "Recording failed");
  EXPECT_FALSE(read_recorder_error("screen-recorder:started", Json::object()));
  // The two fields are read independently: a code that is not text counts as empty, yet the
  // message beside it is kept.
  read = read_recorder_error("screen-recorder:error", Json{{"code", 5}, {"message", "disk full"}});
  EXPECT_EQ(read->code, "");
  EXPECT_EQ(read->message, "disk full");

  const RecorderErrorEvent closed{"TARGET_CLOSED", "gone"}, capture{"CAPTURE_ERROR", "grab"},
      other{"ENCODER", "enc"};
  // The first event that is not a closed target wins, wherever it stands in the list. Between two
  // real errors the order decides, not the code, and a closed target is reported when there is
  // nothing else.
  EXPECT_EQ(pick_recorder_error({closed, capture, other}).code, "CAPTURE_ERROR");
  EXPECT_EQ(pick_recorder_error({closed, closed}).message, "gone");
  EXPECT_EQ(pick_recorder_error({other, capture}).code, "ENCODER");
}

TEST(RecordingToolbarRules, CameraPreviewDefaultsToTheLowerRightCorner) {
  // The offset is the target's size less 302 px and never below zero: 800 - 302 = 498 and 600 -
  // 302 = 298. A 200 px target would give -102, so the preview starts at the target's own corner
  // instead.
  EXPECT_EQ(default_camera_preview_position(rect(10, 20, 200, 200)), std::pair(10, 20));
  EXPECT_EQ(default_camera_preview_position(rect(10, 20, 800, 600)), std::pair(10 + 498, 20 + 298));
}

TEST(RecordingToolbarRules, FirstStateHasOneFullClip) {
  const VideoEditorState state = first_editor_state(12.5, true);
  ASSERT_EQ(state.segments.size(), 1U);
  // The toolbar's own test expects this same id in state.json after a stop that reports 12.5, so a
  // change to how ids are made has to be carried into both places.
  EXPECT_EQ(state.segments[0].id, "segment-4623226492472524800");
  EXPECT_EQ(state.source_duration, 12.5);
  EXPECT_TRUE(state.camera_style.mirrored);
  EXPECT_FALSE(state.saved_at.empty());
  // A recording of no length gets no clip at all rather than an empty one, so code that reads the
  // first segment has to check the list first.
  const VideoEditorState empty = first_editor_state(0, false);
  EXPECT_TRUE(empty.segments.empty());
  EXPECT_FALSE(empty.source_duration);
}

TEST(RecordingToolbarRules, AWindowIsLabelledByItsOwnerAndTitle) {
  WindowInfo window;
  window.owner_name = "xterm";
  window.title = "build";
  EXPECT_EQ(recording_window_label(window), "xterm \u2014 build");
  // A title of nothing but spaces and tabs counts as missing, and the dash goes with it.
  window.title = " \t ";
  EXPECT_EQ(recording_window_label(window), "xterm");
}

TEST(RecordingToolbarRules, SystemDefaultLabel) {
  const std::vector<MediaDevice> devices = {{"a", "Built-in"}, {"b", "  "}, {"c", ""}};
  struct Case {
    std::optional<std::string> default_id;
    const char* label;
  };
  const Case cases[] = {{std::nullopt, "System Default"},
                        {"a", "System Default (Built-in)"},
                        {"b", "System Default"},  // a blank label
                        {"c", "System Default"},
                        {"z", "System Default"}};  // no such device
  for (const Case& c : cases) {
    SCOPED_TRACE(c.default_id.value_or("(none)"));
    EXPECT_EQ(system_default_label(devices, c.default_id), c.label);
  }
}

TEST(RecordingToolbarRules, DeviceMenuRows) {
  using Role = DeviceMenuRow::Role;
  // label, marked, disabled for each row: switch, default, then the devices.
  struct Row {
    std::string label;
    bool marked, disabled;
  };
  struct Case {
    const char* what;
    // Filled by position: kind, devices, default id, chosen id, switched on, recording. The two
    // ids have the same type, so swapping them would still compile.
    DeviceMenuInput input;
    std::vector<Row> rows;
  };
  // The second camera's label is blank, so its row shows the id. The default row uses that
  // replaced label too and reads "System Default (c2)", whereas system_default_label alone leaves
  // a blank label out.
  const std::vector<MediaDevice> cams = {{"c1", "Front"}, {"c2", " "}};
  // While a camera records, the rows that lead to another camera are disabled. With nothing chosen
  // and c2 as the default, both the default row and c2 lead to the camera in use and stay enabled.
  // With c1 chosen, the default row leads to c2 and is disabled along with it. The default row is
  // marked when no device is chosen.
  const Case cases[] = {
      {"no default, nothing chosen",
       {MediaDeviceKind::Camera, cams, std::nullopt, std::nullopt, false, false},
       {{"Camera", false, false},
        {"System Default", true, false},
        {"Front", false, false},
        {"c2", false, false}}},
      {"a chosen microphone, the default listed under its id",
       {MediaDeviceKind::Microphone, cams, "c2", "c1", true, false},
       {{"Microphone", true, false},
        {"System Default (c2)", false, false},
        {"Front", true, false},
        {"c2", false, false}}},
      {"recording on the default camera: only it stays choosable",
       {MediaDeviceKind::Camera, cams, "c2", std::nullopt, true, true},
       {{"Camera", true, false},
        {"System Default (c2)", true, false},
        {"Front", false, true},
        {"c2", false, false}}},
      {"recording on a chosen camera other than the default",
       {MediaDeviceKind::Camera, cams, "c2", "c1", true, true},
       {{"Camera", true, false},
        {"System Default (c2)", false, true},
        {"Front", true, false},
        {"c2", false, true}}},
      {"the microphone menu disables nothing while recording",
       {MediaDeviceKind::Microphone, cams, "c2", "c1", true, true},
       {{"Microphone", true, false},
        {"System Default (c2)", false, false},
        {"Front", true, false},
        {"c2", false, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<DeviceMenuRow> rows = device_menu_rows(c.input);
    // This has to stop the test on a mismatch, because the loop indexes the expected rows by the
    // actual count.
    ASSERT_EQ(rows.size(), c.rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(rows[i].label, c.rows[i].label);
      EXPECT_EQ(rows[i].marked, c.rows[i].marked);
      EXPECT_EQ(rows[i].disabled, c.rows[i].disabled);
      EXPECT_EQ(rows[i].role, i == 0 ? Role::Switch : i == 1 ? Role::Default : Role::Device);
    }
  }
  // A device row hands on the id and the shown label.
  const auto rows =
      device_menu_rows({MediaDeviceKind::Camera, cams, std::nullopt, std::nullopt, false, false});
  // Index 3 is the second device, after the switch and default rows.
  EXPECT_EQ(rows[3].device, (MediaDevice{"c2", "c2"}));
}

}  // namespace
}  // namespace kestrova
