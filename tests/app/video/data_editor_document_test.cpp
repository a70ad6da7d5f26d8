// The data editor's files and starter documents.

#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "app/video/data_editor_document.h"

namespace kestrova {
namespace {

// 2024-05-01T09:30:00.250Z
const std::chrono::system_clock::time_point kNow{std::chrono::milliseconds(1'714'555'800'250)};

TEST(DataEditorDocument, FilesOfAProjectOrBesideAPlainVideo) {
  const struct {
    DataEditorKind kind;
    const char* recording;
    const char* file;
  } cases[] = {
      {DataEditorKind::Subtitles, "/v/Demo.kestrova", "/v/Demo.kestrova/subtitle.json"},
      {DataEditorKind::Cursor, "/v/Demo.kestrova/recording.mov", "/v/Demo.kestrova/cursor.json"},
      {DataEditorKind::Subtitles, "/v/talk.mp4", "/v/talk.subtitle.json"},
      {DataEditorKind::Cursor, "/v/talk.mp4", "/v/talk.cursor.json"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(data_editor_file_path(c.kind, c.recording).string(), c.file) << c.recording;
}

TEST(DataEditorDocument, SubtitleStarterText) {
  // The whole text is compared, so member order, indentation and number form (0.0, not 0) are
  // fixed as well. The 250 ms in kNow show up as .250Z.
  EXPECT_EQ(data_editor_template(DataEditorKind::Subtitles, std::nullopt, 1.2, kNow),
            R"({
  "segments": [
    {
      "start": 0.0,
      "end": 1.2,
      "text": "Your subtitle text here"
    }
  ],
  "meta": {
    "generatedAt": "2024-05-01T09:30:00.250Z",
    "language": "en",
    "model": "manual"
  }
})");
}

TEST(DataEditorDocument, SubtitleStarterLastsAtMostThreeSeconds) {
  const struct {
    // The end is the smaller of the duration and 3 s: 1.2 stays, 30 becomes 3.0. NaN compares
    // false with every number, so it needs its own case to show that it also ends at 3.0.
    double duration, end;
  } cases[] = {{1.2, 1.2}, {30, 3.0}, {std::numeric_limits<double>::quiet_NaN(), 3.0}};
  for (const auto& c : cases) {
    // Saved unchanged, the starter is a valid subtitle file.
    auto data = deserialize_subtitle_data(
        data_editor_template(DataEditorKind::Subtitles, std::nullopt, c.duration, kNow));
    ASSERT_TRUE(data) << data.error();
    ASSERT_EQ(data->segments.size(), 1u);
    EXPECT_EQ(data->segments[0].start, 0);
    // Compared exactly: the value must survive being written as text and parsed again.
    EXPECT_EQ(data->segments[0].end, c.end);
  }
}

TEST(DataEditorDocument, CursorStarterText) {
  // Without a known size the area is 1920 by 1080. The duration is taken over in full, unlike the
  // end of the subtitle starter.
  EXPECT_EQ(data_editor_template(DataEditorKind::Cursor, std::nullopt, 12.5, kNow),
            R"({
  "recordingArea": {
    "width": 1920.0,
    "height": 1080.0
  },
  "events": [
    {
      "timestamp": 0.0,
      "x": 0.5,
      "y": 0.5,
      "type": "move",
      "cursor": "arrow"
    }
  ],
  "meta": {
    "startTime": "2024-05-01T09:30:00.250Z",
    "duration": 12.5,
    "sampleRate": 60
  }
})");
  // A given size replaces the default area, and the text must also parse as cursor data.
  auto data =
      deserialize_cursor_data(data_editor_template(DataEditorKind::Cursor, Size{2560, 1440}, 4, kNow));
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data->recording_area, (Size{2560, 1440}));
  EXPECT_EQ(data->events.size(), 1u);
  EXPECT_EQ(data->meta.duration, 4);
}

TEST(DataEditorDocument, SavedTextIsCheckedAndNormalised) {
  struct Case {
    DataEditorKind kind;
    std::string text;
    std::string error_start;  // empty: saved
  };
  // Written with "meta" before "segments" and "text" before "start", so that the checks at the end
  // can tell reordered output from a plain copy.
  const std::string subtitle =
      R"({"meta":{"generatedAt":"x","language":"en","model":"m"},  "segments":[{"text":"Hi","start":0,"end":1}]})";
  for (
      const Case& c : {
          // Refusal has several causes here: a list of segments that parses but is empty, text
          // that isn't complete JSON, and cursor data without its events. The built-in examples
          // must themselves be fit to save.
          Case{DataEditorKind::Subtitles, subtitle, ""},
          Case{DataEditorKind::Subtitles,
               R"({"segments":[],"meta":{"generatedAt":"x","language":"en","model":"m"}})",
               "Invalid subtitle data: no segments"},
          Case{DataEditorKind::Subtitles, "{", "Invalid subtitle data: "},
          Case{
              DataEditorKind::Cursor,
              R"({"recordingArea":{"width":1,"height":1},"meta":{"startTime":"x","duration":1,"sampleRate":60}})",
              "Invalid cursor data: "},
          Case{DataEditorKind::Cursor, data_editor_example(DataEditorKind::Cursor), ""},
          Case{DataEditorKind::Subtitles, data_editor_example(DataEditorKind::Subtitles), ""},
      }) {
    SCOPED_TRACE(c.text);
    auto saved = data_editor_saved_text(c.kind, c.text);
    if (c.error_start.empty()) {
      ASSERT_TRUE(saved) << saved.error();
    } else {
      ASSERT_FALSE(saved);
      // Searching backwards from position 0 can match only at the very start, so this is a prefix
      // test; the rest of the message is left open.
      EXPECT_EQ(saved.error().rfind(c.error_start, 0), 0u) << saved.error();
      EXPECT_GT(saved.error().size(), c.error_start.size() - 1);
    }
  }
  // The user's spacing and member order are not kept.
  auto saved = data_editor_saved_text(DataEditorKind::Subtitles, subtitle);
  ASSERT_TRUE(saved);
  // In the saved text "segments" comes before "meta" and "start" before "text", the reverse of the
  // input, with each level indented by two spaces.
  EXPECT_LT(saved->find("\"segments\""), saved->find("\"meta\""));
  EXPECT_NE(saved->find("\n  \"segments\": ["), std::string::npos);
  EXPECT_LT(saved->find("\"start\""), saved->find("\"text\""));
}

}  // namespace
}  // namespace kestrova
