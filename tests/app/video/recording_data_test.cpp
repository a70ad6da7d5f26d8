// The recording-data files of a project: which path names which file, and the readers and writers of
// cursor.json, keys.json, camera.json and subtitle.json.

#include <fstream>

#include <gtest/gtest.h>

#include "app/video/project/project_folder.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Checks how paths map to a recording's side files and how those files are read and written. The
// path rows are pure name work and need no files on disk. The reader tests pass text straight to
// the deserializers, and the writer tests feed their output back through the same readers, so a
// change to one side shows up as a failed round trip. The last test goes through the loaders, with
// real files that this helper writes byte for byte and closes before it returns.
void spill(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ProjectPathTest, FolderSidecarVideoAndMusic) {
  // A path belongs to a project when it is the folder itself or sits directly in it, and the
  // extension must be in lower case. So music/song.mp3 inside a project counts as a plain file,
  // with its own song.cursor.json beside it. For plain files only the last extension is replaced:
  // demo.final.mov gives demo.final.cursor.json.
  const struct {
    const char* path;
    const char* project;  // "" for none
    const char* cursor;
    const char* subtitle;
    const char* video;
  } cases[] = {
      {"/rec/Take 1.kestrova", "/rec/Take 1.kestrova", "/rec/Take 1.kestrova/cursor.json",
       "/rec/Take 1.kestrova/subtitle.json", "/rec/Take 1.kestrova/recording.mov"},
      {"/rec/Take 1.kestrova/recording.mov", "/rec/Take 1.kestrova", "/rec/Take 1.kestrova/cursor.json",
       "/rec/Take 1.kestrova/subtitle.json", "/rec/Take 1.kestrova/recording.mov"},
      {"/rec/Take 1.kestrova/music/song.mp3", "", "/rec/Take 1.kestrova/music/song.cursor.json",
       "/rec/Take 1.kestrova/music/song.subtitle.json", "/rec/Take 1.kestrova/music/song.mp3"},
      {"/rec/Take.KESTROVA/recording.mov", "", "/rec/Take.KESTROVA/recording.cursor.json",
       "/rec/Take.KESTROVA/recording.subtitle.json", "/rec/Take.KESTROVA/recording.mov"},
      {"/v/demo.webm", "", "/v/demo.cursor.json", "/v/demo.subtitle.json", "/v/demo.webm"},
      {"/v/demo", "", "/v/demo.cursor.json", "/v/demo.subtitle.json", "/v/demo"},
      {"/v/demo.final.mov", "", "/v/demo.final.cursor.json", "/v/demo.final.subtitle.json",
       "/v/demo.final.mov"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto project = find_project_folder(c.path);
    // The empty text stands for "no project", so one comparison covers both outcomes.
    EXPECT_EQ(project ? project->string() : "", c.project);
    EXPECT_EQ(cursor_data_path(c.path), c.cursor);
    EXPECT_EQ(project_sidecar_path(c.path, "subtitle.json"), c.subtitle);
    EXPECT_EQ(screen_video_path(c.path), c.video);
    EXPECT_EQ(music_folder_path(c.path).has_value(), project.has_value());
  }
  EXPECT_EQ(mic_audio_path("/d/clips/demo.mov"), "/d/clips/demo.mic.m4a");
  // Leading dots of the given name are dropped before it is joined, so the result has one dot
  // between demo and keys.json.
  EXPECT_EQ(project_sidecar_path("/d/demo.mov", "..keys.json"), "/d/demo.keys.json");
  EXPECT_EQ(*music_folder_path("/r/a.kestrova/state.json"), "/r/a.kestrova/music");
  // The byte 0xff is not valid UTF-8. The name still counts, so the test for the extension must
  // not depend on decoding it.
  EXPECT_TRUE(is_project_folder_name("x\xff.kestrova"));
}

TEST(RecordingDataTest, CursorFileRules) {
  // Members left out take their defaults, so the expected event differs from a fresh one in its
  // type alone.
  auto minimal = deserialize_cursor_data(R"({"events": [{"type": "move"}]})");
  ASSERT_TRUE(minimal) << minimal.error();
  CursorData want;
  want.events.emplace_back().type = "move";
  EXPECT_EQ(*minimal, want);

  // Null is accepted for an optional member and reads as absent, and a member the reader does not
  // know is skipped.
  auto no_button = deserialize_cursor_data(R"({"events": [{"type": "up", "button": null, "junk": [1]}]})");
  ASSERT_TRUE(no_button);
  EXPECT_FALSE(no_button->events.at(0).button);

  // In order: null for a number, a repeated member, text after the document, an unclosed object,
  // an array where an object belongs, and a number given as text. None of these falls back to a
  // default.
  for (const char* bad : {R"({"events": [{"x": null}]})", R"({"events": [], "events": []})", "{} {}", "{",
                          R"({"recordingArea": [1, 2]})", R"({"meta": {"duration": "1"}})"}) {
    EXPECT_FALSE(deserialize_cursor_data(bad)) << bad;
  }
  auto error = deserialize_cursor_data("{\n\"events\": [{\"x\": null}]}");
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error(), "invalid type: null, expected f64 at line 2 column 21");
}

TEST(RecordingDataTest, TheDaemonsFilesReadBack) {
  // As the recorder writes them: integers where it has integers, "platform" only in keys.json.
  auto cursor = deserialize_cursor_data(R"({
  "recordingArea": {
    "width": 1920,
    "height": 1080
  },
  "events": [
    {
      "timestamp": 0,
      "x": 0.5,
      "y": 0.25,
      "type": "move",
      "cursor": "arrow"
    },
    {
      "timestamp": 1.5,
      "x": 1,
      "y": 0,
      "type": "scroll",
      "scrollDelta": {
        "x": 0,
        "y": -2
      }
    }
  ],
  "meta": {
    "startTime": "2024-05-01T09:03:07.045Z",
    "duration": 2.0,
    "sampleRate": 1
  }
})");
  ASSERT_TRUE(cursor) << cursor.error();
  // Whole numbers such as 1920 must read into the same fields as 0.5 does, because the recorder
  // leaves out the decimal point.
  EXPECT_EQ(cursor->recording_area, (Size{1920, 1080}));
  EXPECT_EQ(cursor->events.at(0).cursor, "arrow");
  EXPECT_EQ(cursor->events.at(1).scroll_delta, (ScrollDelta{0, -2}));
  EXPECT_EQ(cursor->meta.sample_rate, 1);

  auto keys = deserialize_keyboard_data(R"({"events": [{"timestamp": 0.1, "key": "A", "keyCode": 65,
      "modifiers": ["control", "shift"], "type": "down"}, {"keyCode": -1}],
      "meta": {"startTime": "", "duration": 1, "sampleRate": 2, "platform": "windows"}})");
  ASSERT_TRUE(keys) << keys.error();
  EXPECT_EQ(keys->events.at(0).key_code, 65);
  EXPECT_EQ(keys->events.at(0).modifiers, (std::vector<std::string>{"control", "shift"}));
  // Key codes are signed, so -1 comes through unchanged, and the event's other members may be
  // missing.
  EXPECT_EQ(keys->events.at(1).key_code, -1);
  EXPECT_EQ(keys->meta.platform, "windows");
  // An integer member refuses a decimal point even when the value is whole, the reverse of the
  // leniency for the cursor's numbers.
  EXPECT_FALSE(deserialize_keyboard_data(R"({"events": [{"keyCode": 65.0}]})"));
}

TEST(RecordingDataTest, CameraFileInBothForms) {
  const char* daemon_form = R"({
  "videoFile": "camera.mov",
  "meta": {
    "deviceId": "/dev/video0",
    "deviceName": "Cam",
    "width": 1280,
    "height": 720,
    "duration": 3.5,
    "startTime": "2024-05-01T09:03:07.045Z",
    "frameRate": 30,
    "syncOffsetMs": 12.5,
    "synced": true,
    "visibleRanges": [{"start": 0, "end": 1.5}]
  }
}
)";
  auto from_daemon = read_camera_metadata(daemon_form);
  ASSERT_TRUE(from_daemon);
  EXPECT_EQ(from_daemon->width, 1280);
  EXPECT_EQ(from_daemon->visible_ranges->size(), 1u);
  // Cuts the record out of its wrapper: the text from the brace that opens "meta", and below up to
  // the last brace, which closes the wrapper. What is left must read to the same value as the
  // wrapped form.
  const std::string inner(
      std::string_view(daemon_form).substr(std::string_view(daemon_form).find("{\n    \"device")));
  auto bare = read_camera_metadata(inner.substr(0, inner.rfind('}')));
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, *from_daemon);

  // A null "meta" is no wrapper, so the outer object is read as the bare record. A width given as
  // text fails in both forms.
  auto second_try = read_camera_metadata(R"({"meta": null, "width": 640})");
  ASSERT_TRUE(second_try);
  EXPECT_EQ(second_try->width, 640);
  EXPECT_FALSE(read_camera_metadata(R"({"width": "640"})"));
}

TEST(RecordingDataTest, SubtitleAndCursorWritersRoundTrip) {
  auto subtitles = deserialize_subtitle_data(
      R"({"segments": [{"start": 0, "end": 1.5, "text": "Hi", "words": null},
                       {"start": 2, "end": 3, "text": "there \u00e9", "words": [{"text": "there", "start": 2, "end": 2.5}]}],
          "meta": {"generatedAt": "2024-05-01T09:03:07+00:00", "language": "en", "model": "imported"}})");
  ASSERT_TRUE(subtitles) << subtitles.error();
  EXPECT_FALSE(subtitles->segments[0].words);
  auto text = serialize_subtitle_data(*subtitles);
  ASSERT_TRUE(text);
  // Equal first and last positions mean at most one occurrence, and the round trip below rules out
  // none at all.
  EXPECT_EQ(text->find("\"words\""), text->rfind("\"words\""));  // only the segment that has them
  EXPECT_EQ(text->find("prompt"), std::string::npos);
  EXPECT_EQ(deserialize_subtitle_data(*text), *subtitles);

  // The two events leave different optional members empty, so the writer must skip a missing
  // button, scroll delta or cursor name independently.
  CursorData cursor{
      .recording_area = {1920, 1080},
      .events = {CursorEvent{0, 0.5, 0.5, "down", "left", std::nullopt, "iBeam"},
                 CursorEvent{0.25, 0.5, 0.5, "scroll", std::nullopt, ScrollDelta{0, 1}, std::nullopt}},
      .meta = {"2024-05-01T09:03:07.045Z", 0.5, 4}};
  auto written = serialize_cursor_data(cursor);
  ASSERT_TRUE(written);
  // Whole values are written with ".0", unlike the recorder's own files, and the reader takes
  // both.
  EXPECT_NE(written->find("\"width\": 1920.0"), std::string::npos);
  // The literal's line breaks and indentation are part of the check. It also shows that an unset
  // scroll delta leaves no line between button and cursor.
  EXPECT_NE(written->find(R"("type": "down",
      "button": "left",
      "cursor": "iBeam")"),
            std::string::npos)
      << *written;
  EXPECT_EQ(deserialize_cursor_data(*written), cursor);
}

TEST(RecordingDataTest, LoadersReadTheSidecarsAndLogOnlyDamage) {
  test::TempDir dir;
  const fs::path project = dir.path() / "Rec.kestrova";
  fs::create_directory(project);
  // An empty object is a valid file and loads as the default data, while the lone brace below is
  // damage.
  spill(project / "cursor.json", "{}");
  spill(project / "subtitle.json", "{");
  testing::internal::CaptureStderr();
  // The video's path and the folder's path lead to the same project files, so the loaders are
  // given one or the other.
  auto cursor = load_cursor_data(project / "recording.mov");
  auto keys = load_keyboard_data(project);
  auto subtitles = load_subtitle_data(project);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(cursor);
  EXPECT_EQ(*cursor, CursorData{});
  EXPECT_FALSE(keys);
  EXPECT_FALSE(subtitles);
  EXPECT_TRUE(log.starts_with("[video] failed to parse " + (project / "subtitle.json").string() + ": "))
      << log;
  // One line for the broken subtitle file; the missing keys.json is an ordinary case and adds
  // none.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

}  // namespace
}  // namespace kestrova
