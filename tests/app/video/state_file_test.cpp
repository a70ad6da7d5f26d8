// state.json: the file's exact text, reading every member's rules, loading and saving without losing the
// user's file, the reconciliation with the video length, camera visibility and display names.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "app/video/project/project_json.h"
#include "app/video/project_load.h"
#include "app/video/state_file.h"
#include "app/video/timeline_map.h"
#include "common/json/json_record.h"
#include "platform/process/executable_path.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Exercises the life of state.json: printing numbers and members, reading them back under strict
// rules, and loading and saving on disk. Text goes either through read_state, which touches no
// files, or through load_editor_state, which also logs and keeps a damaged file aside. The
// reconciliation tests then change a state in place with load_camera_data, given the video length
// and perhaps a camera.json. Tests that expect a log line capture stderr around the call and fetch
// it before they check. Each test makes its own temporary folder, so no state passes between them.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces what the file held. The unnamed stream is closed at the end of the statement, so the
// bytes are on disk before the caller loads them.
void spill(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The folder comes from the build as a macro. A fixture that cannot be opened yields an empty
// text, so the comparison with it fails instead of passing unseen.
std::string fixture(std::string_view name) {
  return slurp(fs::path(KESTROVA_VIDEO_FIXTURES) / name);
}

// Joins the two stages at which a text can fail, the strict parse and the reading of members, into
// one message. Nothing is logged and no file is involved, so the rule tests can run many bad texts
// cheaply.
std::expected<VideoEditorState, std::string> read_state(std::string_view text) {
  auto parsed = json_record::parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error());
  auto state = deserialize_editor_state(parsed->value);
  if (!state) return std::unexpected(state.error().message);
  return std::move(*state);
}

TEST(ProjectNumberTest, ShortestFormWithPointAndExponentOnlyAtTheEnds) {
  // The rows sit on both sides of the switch to an exponent: 1e15 is still written out and 1e16 is
  // not, 1e-5 is written out and 1e-6 is not. Whole values keep ".0", so a reader can tell them
  // from integers.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {2.0, "2.0"},
      {0.1, "0.1"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {123.456, "123.456"},
      {132.0, "132.0"},
      {1.5e300, "1.5e300"},
      {-2.5e-7, "-2.5e-7"},
      {1234567890123456.7, "1234567890123456.8"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto text = project_json::format_project_number(c.value);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.text);
    // The short text must give back the very same double. 1234567890123456.7 is stored as
    // ...456.75, because doubles of that size are 0.25 apart, and ".8" is enough to find it again.
    // Comparison treats -0.0 and 0.0 as equal, so the sign is covered by the text check above.
    EXPECT_EQ(std::strtod(text->c_str(), nullptr), c.value);
  }
  // JSON has no way to write these values, so the formatter returns nothing; the refusal to save
  // such a state further down fits with that.
  EXPECT_FALSE(project_json::format_project_number(std::nan("")));
  EXPECT_FALSE(project_json::format_project_number(-std::numeric_limits<double>::infinity()));
}

TEST(StateFileTest, GoldenFilesAreWrittenByteForByte) {
  test::TempDir dir;
  const fs::path project = dir.path() / "Demo.kestrova";
  // Saving does not create a missing project folder, so it has to be there first.
  fs::create_directory(project);

  // A new recording's first save: no camera segments, "ui" in their place.
  ASSERT_TRUE(save_editor_state(project / "recording.mov", VideoEditorState{}, KeepCameraSegments::No));
  const std::string first = slurp(project / "state.json");
  EXPECT_EQ(first, fixture("state-new-project.json"));
  // Member order, the two-space indent and the missing final newline are part of the file's form,
  // so a change to any of them breaks the comparison with the fixture.
  EXPECT_TRUE(first.starts_with("{\n  \"version\": 2,\n"));
  EXPECT_FALSE(first.ends_with("\n"));

  // The saved time is taken from the state and not from the clock; otherwise the fixture could not
  // match on another day.
  VideoEditorState settled;
  settled.saved_at = "2024-05-01T09:03:07.045+00:00";
  settled.segments = {Segment{"segment-a", 0, 10, 0, 10, 2.0}};
  settled.camera_segments = {CameraSegment{"camera-0-0", 2.5, 5}};
  // Given the folder this time and the video inside it before: both name the same state.json, and
  // the second save replaces the first.
  ASSERT_TRUE(save_editor_state(project, settled, KeepCameraSegments::Yes));
  EXPECT_EQ(slurp(project / "state.json"), fixture("state-camera-settled.json"));

  // Both read back to what was saved, and say whether the camera segments were stored.
  LoadedEditorState loaded = load_editor_state(project);
  EXPECT_EQ(loaded.state, settled);
  EXPECT_TRUE(loaded.camera_segments_stored);
  // Here the file has no cameraSegments member. The loaded list is empty, so the flag is what
  // tells the caller that nothing was ever stored.
  spill(project / "state.json", fixture("state-new-project.json"));
  loaded = load_editor_state(project);
  EXPECT_EQ(loaded.state, VideoEditorState{});
  EXPECT_FALSE(loaded.camera_segments_stored);
}

TEST(StateFileTest, EveryOptionalMemberGoesOutInOrderAndPythonReadsTheFile) {
  // Gives a value to members that a default state leaves out, so that their place in the file can
  // be checked too. A member added to the state belongs here and in the expected list below.
  VideoEditorState s;
  s.recording_type = "ios-device";
  s.source_duration = 12.5;
  s.timeline_zoom = 150;
  s.ui.timeline_height = 132;
  s.zoom_segments = {ZoomSegment{"zoom-1", 1, 3, 2, 0.5, 0.25, "manual", FocusPoint{0.25, 0.75}}};
  s.drawing_segments = {DrawingSegment{"draw-1", 0, 1, 1920, 1080, {Json{{"type", "pen"}, {"id", "a"}}}}};
  s.music_tracks = {
      MusicTrack{.id = "m1", .group_id = "", .name = "", .source = "music", .file_name = "song \"1\".mp3"}};
  // The gradient and the aspect ratio are held as raw JSON, so their shape and integer values must
  // come back as they were given.
  s.wallpaper.gradient = Json{{"id", "sunset"}, {"colors", {"#fff", "#000"}}, {"angle", 45}};
  s.wallpaper.aspect_ratio = Json::array({16, 9});
  s.cursor_style.custom_cursor_image = "data:image/png;base64,AAAA";
  // Line feed, tab and 0x01 may not stand raw inside a JSON string. Python's parser rejects them
  // by default, so the check below passes only if they were escaped.
  s.subtitle_style.position = "Top\n\t\x01";

  test::TempDir dir;
  const fs::path video = dir.path() / "clip.final.mov";
  ASSERT_TRUE(save_editor_state(video, s, KeepCameraSegments::Yes));
  // A plain video has its state beside it, named after the file without its last extension, so
  // "clip.final" is kept whole.
  const fs::path file = dir.path() / "clip.final.state.json";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(load_editor_state(video).state, s);

  // A second, independent parser guards against a writer and reader that agree on the same
  // mistake. Python keeps keys in file order, so the first printed line is the order of the
  // members.
  test::Subprocess python(
      {"/usr/bin/python3", "-c",
       "import json,sys\n"
       "d=json.load(open(sys.argv[1]))\n"
       "print(','.join(d.keys()))\n"
       "print(d['zoomSegments'][0]['focusPoint']['y'], d['subtitleStyle']['position']=='Top\\n\\t\\x01',"
       " d['wallpaper']['aspectRatio'], type(d['version']).__name__)",
       file.string()});
  EXPECT_EQ(python.read_line().value_or(""),
            "version,savedAt,recordingType,sourceDuration,segments,cursorStyle,cameraStyle,keyboardStyle,"
            "subtitleStyle,audioStyle,zoomSettings,wallpaper,firstFrame,exportSettings,zoomSegments,"
            "cameraSegments,drawingSegments,musicTracks,timelineZoom,ui");
  // The version must arrive as an int: it is written without ".0", and the reader refuses 2.0 for
  // it.
  EXPECT_EQ(python.read_line().value_or(""), "0.75 True [16, 9] int");
  EXPECT_EQ(python.wait(), 0);
}

// A large state is printed straight into the file in pieces: the file must be the very text, whichever
// piece boundaries the long texts, their escapes and the long runs of numbers fall on.
TEST(StateFileTest, ALargeStateIsWrittenInPiecesAsItsExactText) {
  // Products such as 3 * 0.1 have no short decimal form, so many of these 3000 segments print long
  // numbers. Every second one has a speed, which makes the length of the records vary as well.
  VideoEditorState s;
  for (int i = 0; i < 3000; ++i) {
    s.segments.push_back(Segment{"segment-" + std::to_string(i), i * 0.1, i * 0.1 + 0.05, i * 0.1,
                                 i * 0.1 + 0.05, i % 2 ? std::optional<double>(1.25) : std::nullopt});
  }
  Json pen{{"type", "pen"}, {"points", Json::array()}};
  for (int p = 0; p < 5000; ++p) pen["points"].push_back(Json::array({p * 0.5, p * 0.25}));
  s.drawing_segments = {DrawingSegment{"draw-1", 0, 1, 1920, 1080, {pen}}};
  // The text has 150022 characters before the insertion, 22 of them from the prefix. The escapes
  // go in after 65530, which leaves 84492 plain characters behind them.
  std::string image = "data:image/png;base64," + std::string(150000, 'A');
  image.insert(65530, "\"\n\\\x01");  // escapes between two runs longer than a piece
  s.first_frame.enabled = true;
  s.first_frame.image_data = image;
  s.cursor_style.custom_cursor_image = std::string(70000, 'c');

  test::TempDir dir;
  ASSERT_TRUE(save_editor_state(dir.path() / "clip.mov", s, KeepCameraSegments::No));
  // The same state and the same camera choice, but built in memory, give the text the file is
  // measured against.
  auto text = editor_state_file_text(s, KeepCameraSegments::No);
  ASSERT_TRUE(text);
  const std::string file = slurp(dir.path() / "clip.state.json");
  // Checked before the content, because a difference in size gives a short and useful message.
  EXPECT_EQ(file.size(), text->size());
  // Wrapped in a plain truth check so that a failure does not print both texts, which run to
  // hundreds of kilobytes.
  EXPECT_TRUE(file == *text);
  EXPECT_EQ(load_editor_state(dir.path() / "clip.mov").state, s);
}

// Each row: a state text and whether it reads; `check` looks at what was read.
struct ReadCase {
  const char* name;
  const char* text;
  bool reads;
  // Rows that must fail leave this empty; it is called only after a successful read.
  std::function<void(const VideoEditorState&)> check = {};
};

TEST(EditorStateReadTest, MemberRules) {
  // The rows follow a pattern. A missing member takes its default unless the record cannot do
  // without it, as with id or originalEnd. Null is accepted only for optional members such as
  // speed or focusPoint. A wrong type, a repeated member or a bad element in a list rejects the
  // whole text, so the result is never half read.
  const ReadCase cases[] = {
      {"empty object is the default", "{}", true, [](const auto& s) { EXPECT_EQ(s, VideoEditorState{}); }},
      {"version 1 is kept", R"({"version": 1})", true, [](const auto& s) { EXPECT_EQ(s.version, 1u); }},
      {"version 2.0", R"({"version": 2.0})", false},
      {"negative version", R"({"version": -1})", false},
      {"version as text", R"({"version": "2"})", false},
      {"top level null", "null", false},
      {"top level array", "[]", false},
      {"segment with the required members only",
       R"({"segments": [{"id": "a", "originalStart": 1, "originalEnd": 2}]})", true,
       [](const auto& s) {
         // The two timeline positions are not required and read as 0, and the speed stays unset.
         EXPECT_EQ(s.segments.at(0), (Segment{"a", 1, 2, 0, 0, std::nullopt}));
       }},
      {"null speed", R"({"segments": [{"id": "a", "originalStart": 1, "originalEnd": 2, "speed": null}]})",
       true, [](const auto& s) { EXPECT_FALSE(s.segments.at(0).speed); }},
      {"null originalEnd", R"({"segments": [{"id": "a", "originalStart": 1, "originalEnd": null}]})", false},
      {"no originalEnd", R"({"segments": [{"id": "a", "originalStart": 1}]})", false},
      {"null segment", R"({"segments": [null]})", false},
      {"null segments", R"({"segments": null})", false},
      {"zoom without level, null focus point",
       R"({"zoomSegments": [{"id": "z", "startTime": 0, "endTime": 1, "focusPoint": null}]})", true,
       [](const auto& s) {
         // The level that applies when a zoom segment does not name one.
         EXPECT_EQ(s.zoom_segments.at(0).zoom_level, 1.2);
         EXPECT_FALSE(s.zoom_segments.at(0).focus_point);
       }},
      {"focus point without y",
       R"({"zoomSegments": [{"id": "z", "startTime": 0, "endTime": 1, "focusPoint": {"x": 1}}]})", false},
      {"music track with only an id", R"({"musicTracks": [{"id": "m"}]})", true,
       [](const auto& s) {
         // With no group id the track forms a group of its own under its id, which is why
         // group_key gives "m".
         const MusicTrack& t = s.music_tracks.at(0);
         EXPECT_EQ(t.volume, 0.8);
         EXPECT_TRUE(t.enabled);
         EXPECT_EQ(t.speed, 1);
         EXPECT_EQ(t.source, "music");
         EXPECT_EQ(t.group_key(), "m");
       }},
      {"music track without id", R"({"musicTracks": [{"name": "x"}]})", false},
      {"empty ui", R"({"ui": {}})", true, [](const auto& s) { EXPECT_EQ(s.ui, EditorUiState{}); }},
      {"null ui", R"({"ui": null})", false},
      {"null optional numbers", R"({"sourceDuration": null, "timelineZoom": null})", true,
       [](const auto& s) { EXPECT_FALSE(s.source_duration || s.timeline_zoom); }},
      {"unknown member and any order",
       R"({"ui": {"sidebarTab": "zoom"}, "extra": [1, {"a": null}], "version": 1})", true,
       [](const auto& s) {
         EXPECT_EQ(s.ui.sidebar_tab, "zoom");
         EXPECT_EQ(s.version, 1u);
       }},
      {"repeated member", R"({"version": 1, "version": 2})", false},
      {"drawing with an unknown annotation kind",
       R"({"drawingSegments": [{"id": "d", "startTime": 0, "endTime": 1, "annotations": [{"type": "blob"}]}]})",
       false},
      // The style records.
      {"cursorStyle {} is the default", R"({"cursorStyle": {}})", true,
       [](const auto& s) { EXPECT_EQ(s.cursor_style, CursorStyle{}); }},
      {"cursorStyle size only", R"({"cursorStyle": {"size": 150}})", true,
       [](const auto& s) {
         // A partly filled style is laid over the defaults: the size changes and the other members
         // keep their default values.
         CursorStyle want;
         want.size = 150;
         EXPECT_EQ(s.cursor_style, want);
       }},
      {"null custom cursor", R"({"cursorStyle": {"customCursorImage": null}})", true,
       [](const auto& s) { EXPECT_FALSE(s.cursor_style.custom_cursor_image); }},
      {"numeric custom cursor", R"({"cursorStyle": {"customCursorImage": 5}})", false},
      {"null enabled", R"({"cursorStyle": {"enabled": null}})", false},
      {"enabled as text", R"({"cursorStyle": {"enabled": "true"}})", false},
      {"camera style extra key and odd case", R"({"cameraStyle": {"position": "Bottom-LEFT", "glow": 1}})",
       true, [](const auto& s) { EXPECT_EQ(s.camera_style.position, "Bottom-LEFT"); }},
      {"null keyboardStyle", R"({"keyboardStyle": null})", false},
      {"keyboardStyle as a text", R"({"keyboardStyle": "big"})", false},
      {"opacity 1 and 1.0", R"({"keyboardStyle": {"opacity": 1}, "subtitleStyle": {"opacity": 1.0}})", true,
       [](const auto& s) { EXPECT_EQ(s.keyboard_style.opacity, s.subtitle_style.opacity); }},
      {"style as an array in table order", R"({"subtitleStyle": [false, "large"]})", true,
       [](const auto& s) {
         // In the array form, values go to members by position: false to visible, "large" to the
         // font size, and the rest keep their defaults. Reordering the members would therefore
         // change what such a file means. More values than members is an error, as the firstFrame
         // row shows.
         EXPECT_FALSE(s.subtitle_style.visible);
         EXPECT_EQ(s.subtitle_style.font_size, "large");
         EXPECT_EQ(s.subtitle_style.position, "bottom");
       }},
      {"style array too long", R"({"firstFrame": [true, null, "cover", 1]})", false},
      {"gradient of any kind", R"({"wallpaper": {"gradient": "linear", "aspectRatio": [16, 9]}})", true,
       [](const auto& s) {
         // No shape is imposed on these two; a plain text passes for a gradient as well as an
         // object does.
         EXPECT_EQ(s.wallpaper.gradient, Json("linear"));
         EXPECT_EQ(s.wallpaper.aspect_ratio, Json::array({16, 9}));
       }},
      {"numeric background image", R"({"wallpaper": {"backgroundImage": 3}})", false},
      {"export options kept as written", R"({"exportSettings": {"format": "GIF", "frameRate": "30.0"}})",
       true,
       [](const auto& s) {
         // The reader neither corrects nor interprets these texts. What "30.0" amounts to is
         // decided at use, where first_frame_duration does not take it as 30.
         EXPECT_EQ(s.export_settings.format, "GIF");
         EXPECT_EQ(s.export_settings.frame_rate, "30.0");
       }},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = read_state(c.text);
    // An assert, because the check below needs a state. The reader's message is added when a row
    // that should read does not.
    ASSERT_EQ(state.has_value(), c.reads) << (state ? "" : state.error());
    if (state && c.check) c.check(*state);
  }
}

TEST(EditorStateReadTest, ErrorsNameTheRecordAndThePlace) {
  test::TempDir dir;
  // This damaged file lies in the parent folder, where neither of the next two loads should look.
  // Had one of them picked it up, the log would hold an extra line.
  spill(dir.path() / "state.json", "{\n  \"cursorStyle\": null\n}");
  testing::internal::CaptureStderr();
  (void)load_editor_state(dir.path() / "x.kestrova");     // no such project: nothing logged
  (void)load_editor_state(dir.path() / "recording.mov");  // a bare video: recording.state.json, missing
  const fs::path project = dir.path() / "p.kestrova";
  fs::create_directory(project);
  spill(project / "state.json", "{\n  \"cursorStyle\": null\n}");
  (void)load_editor_state(project);
  const std::string log = testing::internal::GetCapturedStderr();
  // The whole log is compared, which also proves the first two loads silent. Column 21 is the end
  // of null: two spaces, 13 characters of quoted name, the colon, a space and four letters.
  EXPECT_EQ(log, "[video-editor] failed to parse " + (project / "state.json").string() +
                     ": invalid type: null, expected struct CursorStyle at line 2 column 21\n");
}

TEST(EditorStateReadTest, WrittenStylesKeepEveryKeyAndDropUnknownOnes) {
  auto state = read_state(R"({"cursorStyle": {"size": 150}, "cameraStyle": {"glow": true}})");
  ASSERT_TRUE(state);
  Json written = serialize_editor_state(*state);
  // Every set member is written even when it equals its default, so the count changes when a
  // member is added. The unset cursor image is left out altogether, not written as null.
  EXPECT_EQ(written["cursorStyle"].size(), 17u);
  EXPECT_EQ(written["cursorStyle"]["size"], Json(150.0));
  EXPECT_FALSE(written["cursorStyle"].contains("customCursorImage"));
  EXPECT_FALSE(written["cameraStyle"].contains("glow"));
  // The full member list checked earlier has 20 names; members left unset here are missing, which
  // leaves 17.
  EXPECT_EQ(written.size(), 17u);
  // Sorted keys would put a zoom member last, so this holds only while the JSON object keeps the
  // order of insertion.
  EXPECT_EQ(std::prev(written.end()).key(), "ui");
}

TEST(StateFileTest, UnloadableFileIsKeptAsideBeforeTheDefaultIsUsed) {
  // Three kinds of damage: text that breaks off, a valid document of the wrong kind, and a segment
  // that lacks its required end.
  for (const char* bad : {"{\"version\": ", "null",
                          "{\"segments\": [{\"id\": \"a\", \"originalStart\": 0}], "
                          "\"cameraSegments\": []}"}) {
    SCOPED_TRACE(bad);
    test::TempDir dir;
    const fs::path project = dir.path() / "Take.kestrova";
    fs::create_directory(project);
    spill(project / "state.json", bad);
    testing::internal::CaptureStderr();
    LoadedEditorState loaded = load_editor_state(project / "recording.mov");
    const std::string log = testing::internal::GetCapturedStderr();
    // Nothing from a rejected file is used. The third text does contain cameraSegments, yet the
    // state is the plain default and the flag stays false.
    EXPECT_EQ(loaded.state, VideoEditorState{});
    EXPECT_FALSE(loaded.camera_segments_stored);
    EXPECT_TRUE(log.starts_with("[video-editor] failed to parse " + (project / "state.json").string() + ": "))
        << log;
    // One failure gives one line, so putting the file aside adds no message of its own.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    // The user's file survives both the load and the editor's next save.
    ASSERT_TRUE(save_editor_state(project, loaded.state, KeepCameraSegments::No));
    // The name of the copy varies after the prefix, so the folder is searched instead of opening a
    // fixed path.
    int copies = 0;
    for (const auto& entry : fs::directory_iterator(project)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("state.corrupt-") && name.ends_with(".json")) {
        ++copies;
        // The copy must hold the original bytes, not a cleaned or reprinted form, or the user
        // could not repair it by hand.
        EXPECT_EQ(slurp(entry.path()), bad);
      }
    }
    // One copy after a load and a save: the load made it, and the save neither removed it nor made
    // another.
    EXPECT_EQ(copies, 1);
  }
}

TEST(StateFileTest, StateWithANonFiniteNumberIsRefusedAndTheOldFileStays) {
  test::TempDir dir;
  // Puts a good file in place first, so that there is something a failed save could destroy.
  ASSERT_TRUE(save_editor_state(dir.path() / "clip.mov", VideoEditorState{}, KeepCameraSegments::No));
  const std::string before = slurp(dir.path() / "clip.state.json");
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    VideoEditorState s;
    ZoomSegment zoom;
    // The bad value sits inside a nested record, so the failure comes from printing the members
    // and not from a check of the top level.
    zoom.end_time = bad;
    s.zoom_segments = {zoom};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save_editor_state(dir.path() / "clip.mov", s, KeepCameraSegments::No));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log.starts_with("[video-editor] failed to serialize state: ")) << log;
    // The old file may be replaced only after the new text is complete. Writing over it directly
    // would leave it cut off at the bad number.
    EXPECT_EQ(slurp(dir.path() / "clip.state.json"), before);
  }
  // Printed straight into a temporary file, which goes again.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  // Two saves have failed by now, and neither left its temporary file behind.
  EXPECT_EQ(names, std::vector<std::string>{"clip.state.json"});
}

TEST(StateFileTest, SaveIntoAVanishedProjectWritesAndLogsNothing) {
  test::TempDir dir;
  testing::internal::CaptureStderr();
  // A missing folder makes the save return false without a message, and the save must not bring
  // back a project that was deleted or moved away.
  EXPECT_FALSE(save_editor_state(dir.path() / "Gone.kestrova", VideoEditorState{}, KeepCameraSegments::Yes));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(dir.path() / "Gone.kestrova"));
}

// Reconciliation with the video length.
Segment seg(std::string id, double start, double end, std::optional<double> speed = std::nullopt) {
  // Both timeline positions are left at 0. The expected camera times below still come out right,
  // so they follow from the order, source range and speed of the segments.
  return Segment{std::move(id), start, end, 0, 0, speed};
}

VideoEditorState with_segments(std::vector<Segment> segments) {
  VideoEditorState s;
  s.segments = std::move(segments);
  return s;
}

TEST(ReconcileTest, UnusableLengthsLeaveTheStateAlone) {
  // A length that is zero, negative or not finite gives no basis for judging segments. Even the
  // reversed one, from 5 to 3, stays, and the empty result tells the caller that nothing was done.
  for (double length : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    VideoEditorState s = with_segments({seg("a", 5, 3)});
    const VideoEditorState before = s;
    EXPECT_FALSE(load_camera_data(std::nullopt, s, length, DeriveCameraSegments::Yes));
    EXPECT_EQ(s, before);
  }
}

TEST(ReconcileTest, StoredSourceLengthWinsAndBadSegmentsAreDropped) {
  // The segment ends at 12, beyond the 11.9 passed in. It is kept because the stored length of 12
  // is the measure, so a slightly different reading of the same video does not throw away an edit.
  VideoEditorState s = with_segments({seg("a", 0, 12)});
  s.source_duration = 12;
  auto r = load_camera_data(std::nullopt, s, 11.9, DeriveCameraSegments::No);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->source_duration_changed || r->segments_changed || r->camera_segments_changed);
  EXPECT_EQ(s.segments.size(), 1u);

  const double length = 30;
  // Each segment breaks one rule: end before start, negative start, end at 31 in a video of 30,
  // and an end that is not a number. With none left, one segment over the full length takes their
  // place.
  s = with_segments({seg("a", 5, 3), seg("b", -1, 2), seg("c", 0, length + 1), seg("d", 0, std::nan(""))});
  r = load_camera_data(std::nullopt, s, length, DeriveCameraSegments::No);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->source_duration_changed && r->segments_changed);
  EXPECT_EQ(s.source_duration, length);
  ASSERT_EQ(s.segments.size(), 1u);
  // Compared with a second, separate call, so the id has to depend on the length alone. A counter
  // or a random id would fail here.
  EXPECT_EQ(s.segments[0], Segment::full(length));
  EXPECT_EQ(s.segments[0].id, "segment-4629137466983448576");
}

// One project's camera.json with the edit it belongs to, and the camera segments expected from the
// two. An empty want also means that no change may be reported.
struct CameraCase {
  const char* name;
  const char* camera_json;  // nullptr: no camera.json
  std::vector<Segment> segments;
  std::vector<CameraSegment> want;
};

TEST(ReconcileTest, CameraSegmentsFromVisibleRanges) {
  // In the first row, s0 plays 10 s at double speed and fills 0 to 5 on the timeline. The visible
  // range 5 to 25 covers its source from 5 to 10, which becomes 2.5 to 5. Then s1 starts at 5, and
  // its source from 20 to 25 becomes 5 to 10. The id holds the segment's index and then the
  // range's. An overlap that is too short is dropped but still uses up its index and its time, so
  // s2 starts at 4.0625 as camera-2-0.
  const CameraCase cases[] = {
      {"speed and a range across two segments",
       R"({"videoFile": "camera.mov", "meta": {"deviceId": "x", "visibleRanges": [{"start": 5, "end": 25}]}})",
       {seg("s0", 0, 10, 2.0), seg("s1", 20, 30)},
       {{"camera-0-0", 2.5, 5}, {"camera-1-0", 5, 10}}},
      {"no ranges: one per segment",
       R"({"meta": {"width": 640}})",
       {seg("s0", 0, 4), seg("s1", 6, 6.0625), seg("s2", 8, 10)},
       {{"camera-0-0", 0, 4}, {"camera-2-0", 4.0625, 6.0625}}},
      {"bare record, ranges sorted, short overlap still counts its index",
       R"({"meta": null, "visibleRanges": [{"start": 3, "end": 4}, {"start": 0, "end": 0.05}]})",
       {seg("s0", 0, 10)},
       {{"camera-0-1", 3, 4}}},
      {"empty object is a record", "{}", {seg("s0", 0, 10)}, {{"camera-0-0", 0, 10}}},
      {"broken file derives nothing", "{", {seg("s0", 0, 10)}, {}},
      {"no file derives nothing", nullptr, {seg("s0", 0, 10)}, {}},
  };
  for (const CameraCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path project = dir.path() / "r.kestrova";
    fs::create_directory(project);
    if (c.camera_json) spill(project / "camera.json", c.camera_json);
    VideoEditorState s = with_segments(c.segments);
    // The length of 30 reaches the largest segment end in the table, so no segment is dropped
    // before the camera times are worked out.
    auto r = load_camera_data(project / "recording.mov", s, 30, DeriveCameraSegments::Yes);
    ASSERT_TRUE(r);
    EXPECT_EQ(s.camera_segments, c.want);
    // The change is reported only when segments were derived; a missing or broken camera.json is
    // not an error of the call, which still returns a result.
    EXPECT_EQ(r->camera_segments_changed, !c.want.empty());

    // Once settled, nothing is derived again.
    VideoEditorState again = with_segments(c.segments);
    // Starts from an equally empty list with the same camera.json in place. Only the last argument
    // differs, so a user who deleted all camera segments does not get them back.
    EXPECT_FALSE(load_camera_data(project, again, 30, DeriveCameraSegments::No)->camera_segments_changed);
    EXPECT_TRUE(again.camera_segments.empty());
  }
}

TEST(ReconcileTest, CameraSegmentsAreCutToTheEditIncludingTheFirstFrame) {
  // The edit lasts 10 s. c0 fits, c1 would be cut to 9.95 to 10 and is dropped because only 0.05 s
  // remains, and c2 starts after the end.
  VideoEditorState s = with_segments({seg("s0", 0, 10)});
  s.camera_segments = {{"c0", 0, 4}, {"c1", 9.95, 12}, {"c2", 11, 13}};
  auto r = load_camera_data(std::nullopt, s, 10, DeriveCameraSegments::Yes);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->camera_segments_changed);
  EXPECT_EQ(s.camera_segments, (std::vector<CameraSegment>{{"c0", 0, 4}}));

  // An enabled first frame with an image lengthens the edit by one frame. At 4 frames per second
  // that is 0.25 s, so the limit moves from 10 to 10.25 and a segment ending at 10.2 is left
  // whole.
  s.first_frame.enabled = true;
  s.first_frame.image_data = "data:,";
  // The frame rate is a text, and a leading plus sign is accepted.
  s.export_settings.frame_rate = "+4";
  EXPECT_EQ(s.first_frame_duration(), 0.25);
  s.camera_segments = {{"c0", 9, 10.2}};
  ASSERT_TRUE(load_camera_data(std::nullopt, s, 10, DeriveCameraSegments::No));
  EXPECT_EQ(s.camera_segments, (std::vector<CameraSegment>{{"c0", 9, 10.2}}));
  // Zero must not end in a division by zero: the result is one second, as at one frame per second.
  s.export_settings.frame_rate = "0";
  EXPECT_EQ(s.first_frame_duration(), 1.0);
  // A text that is not a plain whole number counts as 60 frames per second, so the frame lasts
  // 1/60 s and not 1/30 s.
  s.export_settings.frame_rate = "30.0";
  EXPECT_EQ(s.first_frame_duration(), 1.0 / 60);
}

TEST(TimelineTest, DurationAndCameraVisibility) {
  // Without segments the given length stands in, and a negative one becomes 0.
  EXPECT_EQ(timeline_duration({}, 7), 7);
  EXPECT_EQ(timeline_duration({}, -1), 0);
  // Speed 0 is treated as 0.01, so 10 s become 1000 s instead of an endless timeline. The reversed
  // segment adds nothing, and the given length of 1 is not used once there are segments.
  EXPECT_EQ(timeline_duration({seg("a", 0, 10, 0.0), seg("b", 5, 4)}, 1), 1000);
  EXPECT_EQ(total_segments_duration({}), 0);
  EXPECT_EQ(total_segments_duration({seg("a", 0, 10, 4.0), seg("b", 2, 3)}), 3.5);

  VideoEditorState s;
  // Camera segments are placed on the edit after the first-frame card, so the card's length, the
  // last argument, is taken off the playback time before the lookup.
  s.camera_segments = {{"c", 1, 2}};
  EXPECT_TRUE(camera_segment_at(s, 1.5, 0.5));   // u = 1: the start counts
  EXPECT_FALSE(camera_segment_at(s, 2.5, 0.5));  // u = 2: the end does not
  EXPECT_FALSE(camera_segment_at(s, 0.2, 0.5));  // still in the first-frame card
  // Hiding the camera in its style overrides the segments: 1.5 lies inside the segment and still
  // finds nothing.
  s.camera_style.visible = false;
  EXPECT_FALSE(camera_segment_at(s, 1.5, 0));
}

TEST(DisplayNameTest, ProjectFolderElseFileName) {
  // The name comes from the project folder when the path is one or lies directly in one, and
  // otherwise from the file without its last extension. An upper-case extension makes no project,
  // so that row falls back to "recording". A name that only begins with a dot is kept whole.
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/r/Demo.kestrova/recording.mov", "Demo"},
      {"/r/Demo.kestrova", "Demo"},
      {"/r/clip.final.mp4", "clip.final"},
      {"/r/.hidden", ".hidden"},
      {"/r/Demo.KESTROVA/recording.mov", "recording"},
      {"/r/plain", "plain"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(project_display_name(c.path), c.name) << c.path;
}

// What killed runs left half done is cleared when the project opens next: a record's temporary file in the
// project folder and an export's staging folder beside the default export. A running copy's (this process
// stands in for one) stays, and so do a link and names that are not ours.
TEST(ProjectOpen, ClearsWhatKilledRunsLeft) {
  test::TempDir dir;
  const fs::path project = dir.path() / "Demo.kestrova";
  fs::create_directories(project);
  const std::string dead = "4000000000";  // above any pid: never alive
  const std::string live = std::to_string(platform::current_process_id());
  // The process id is the part of the name that decides: the cleanup removes a temporary file only
  // when no process with that id is running.
  spill(project / ("state.json." + dead + ".3.tmp"), "{");
  spill(project / ("subtitle.json." + dead + ".0.tmp"), "{");
  spill(project / ("state.json." + live + ".4.tmp"), "{");
  // Shares the .tmp ending but holds no process id, so the ending alone must not be enough for
  // removal.
  spill(project / "notes.tmp", "mine");
  fs::create_directories(dir.path() / (".kestrova-export-" + dead + "-a1B2c3"));
  // A file inside makes the folder non-empty, so the cleanup has to remove it with its contents.
  spill(dir.path() / (".kestrova-export-" + dead + "-a1B2c3") / "export.mp4", "half");
  fs::create_directories(dir.path() / (".kestrova-export-" + live + "-d4E5f6"));
  fs::create_directories(dir.path() / "kept");
  // The link's name matches a dead export in every way. It must stay, and so must the folder it
  // points to, because following it could delete data elsewhere.
  fs::create_directory_symlink(dir.path() / "kept", dir.path() / (".kestrova-export-" + dead + "-link00"));

  ASSERT_TRUE(load_video_editor_project(project, false, 0));
  std::vector<std::string> names;
  // Names from both folders go into one list, without a note of which folder they came from and
  // without looking into subfolders.
  for (const fs::path& folder : {dir.path(), project})
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
  // Directory entries come in no fixed order, so both lists are sorted before they are compared.
  // The expected one needs it too, because the position of the live names depends on the process
  // id.
  std::sort(names.begin(), names.end());
  std::vector<std::string> kept{".kestrova-editor.lock",  // the open's own
                                ".kestrova-export-" + dead + "-link00",
                                ".kestrova-export-" + live + "-d4E5f6",
                                ".kestrova-music-sessions",
                                "Demo.kestrova",
                                "kept",
                                "notes.tmp",
                                "state.json." + live + ".4.tmp"};
  std::sort(kept.begin(), kept.end());
  // Comparing the complete list catches both a leftover that was missed and a file the open should
  // not have created, such as a state.json for a project that was merely opened.
  EXPECT_EQ(names, kept);
}

}  // namespace
}  // namespace kestrova
