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
    double duration, end;
  } cases[] = {{1.2, 1.2}, {30, 3.0}, {std::numeric_limits<double>::quiet_NaN(), 3.0}};
  for (const auto& c : cases) {
    // Saved unchanged, the starter is a valid subtitle file.
    auto data = deserialize_subtitle_data(
        data_editor_template(DataEditorKind::Subtitles, std::nullopt, c.duration, kNow));
    ASSERT_TRUE(data) << data.error();
    ASSERT_EQ(data->segments.size(), 1u);
    EXPECT_EQ(data->segments[0].start, 0);
    EXPECT_EQ(data->segments[0].end, c.end);
  }
}

TEST(DataEditorDocument, CursorStarterText) {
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
  auto data =
      deserialize_cursor_data(data_editor_template(DataEditorKind::Cursor, Size{2560, 1440}, 4, kNow));
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data->recording_area, (Size{2560, 1440}));
  EXPECT_EQ(data->events.size(), 1u);
  EXPECT_EQ(data->meta.duration, 4);
}

}  // namespace
}  // namespace kestrova
