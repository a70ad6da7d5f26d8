// The camera track's clock: the tie to the first screen frame, pauses, shown and hidden stretches, and
// the camera.json record.

#include <gtest/gtest.h>

#include "daemon/camera/camera_timeline.h"

namespace kestrova {
namespace {

constexpr std::int64_t kFrame = 333'333;
using Use = CameraTimeline::FrameUse;

// A synchronised timeline whose latest frame had sample time 50,000,000 and arrived 12 ms before the
// anchor at monotonic 1,000,000,000: the tie falls at 50,120,000.
CameraTimeline synced(bool enabled = true) {
  CameraTimeline timeline(kFrame, enabled);
  EXPECT_EQ(timeline.on_frame(50'000'000, 1'000'000'000 - 120'000), enabled ? Use::Queue : Use::Drop);
  EXPECT_TRUE(timeline.synchronize({0, 0, 1'000'000'000}));
  return timeline;
}

// Places and "writes" a frame; the track time, or -1 when it was skipped.
std::int64_t write(CameraTimeline& timeline, std::int64_t sample_time) {
  if (timeline.on_frame(sample_time, 0) != Use::Write) return -1;
  auto t = timeline.place(sample_time);
  EXPECT_TRUE(t);
  if (!t || !*t) return -1;
  timeline.written(**t);
  return **t;
}

TEST(CameraTimeline, SynchronisationTiesTheLatestFrameToTheAnchor) {
  CameraTimeline timeline = synced();
  EXPECT_EQ(write(timeline, 50'453'333), 333'333);
  EXPECT_EQ(write(timeline, 50'000'000), -1);  // before the tie
  EXPECT_EQ(write(timeline, 50'453'333), -1);  // not after the last written
  auto again = timeline.synchronize({0, 0, 5});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "INVALID_STATE");
  EXPECT_EQ(again.error().message, "Camera is already synchronized");
  EXPECT_EQ(write(timeline, 50'786'666), 666'666);  // still running

  // Arrived 12 ms after the anchor: the tie is 12 ms earlier on the camera's clock.
  CameraTimeline late(kFrame, true);
  (void)late.on_frame(50'000'000, 1'000'120'000);
  ASSERT_TRUE(late.synchronize({0, 0, 1'000'000'000}));
  EXPECT_EQ(late.place(49'880'000).value(), std::optional<std::int64_t>(0));
  EXPECT_EQ(late.place(49'879'999).value(), std::nullopt);

  CameraTimeline empty(kFrame, true);
  auto none = empty.synchronize({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Camera has not produced a frame");
  EXPECT_EQ(empty.place(1).error().message, "Camera is not synchronized");
}

TEST(CameraTimeline, APauseCutsFromTheLastFrameBeforeItToTheLastFrameBeforeTheResume) {
  CameraTimeline timeline = synced();
  EXPECT_EQ(write(timeline, 60'000'000), 9'880'000);
  ASSERT_TRUE(timeline.pause());
  for (std::int64_t t = 60'333'333; t <= 90'000'000; t += kFrame)
    EXPECT_EQ(timeline.on_frame(t, 0), Use::Drop);
  EXPECT_EQ(timeline.on_frame(90'000'000, 0), Use::Drop);
  ASSERT_TRUE(timeline.resume());
  EXPECT_EQ(write(timeline, 90'333'333), 10'213'333);

  const auto refused = [](const std::expected<void, ModuleError>& r, const char* message) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "INVALID_STATE");
    EXPECT_EQ(r.error().message, message);
  };
  refused(timeline.resume(), "Camera is not paused");
  ASSERT_TRUE(timeline.pause());
  refused(timeline.pause(), "Camera is already paused");
  ASSERT_TRUE(timeline.resume());
  EXPECT_EQ(write(timeline, 90'666'666), 10'546'666);  // the refused calls changed nothing

  CameraTimeline unsynced(kFrame, true);
  EXPECT_EQ(unsynced.pause().error().message, "Cannot pause camera before screen synchronization");
  EXPECT_EQ(unsynced.set_enabled(false).error().message,
            "Cannot switch the camera before screen synchronization");
  EXPECT_EQ(unsynced.resume().error().message, "Camera is not paused");
}

// A recording paused before a late camera start hands its paused time over with the anchor.
TEST(CameraTimeline, TheAnchorsPausedTimeIsCutToo) {
  CameraTimeline timeline(kFrame, true);
  (void)timeline.on_frame(10'000'000, 500);
  ASSERT_TRUE(timeline.synchronize({0, 20'000'000, 500}));
  EXPECT_EQ(timeline.place(40'000'000).value(), std::optional<std::int64_t>(10'000'000));
  EXPECT_EQ(timeline.place(25'000'000).value(), std::optional<std::int64_t>(0));  // never negative
}

TEST(CameraTimeline, MetadataFromTheWrittenFramesAndTheVisibleSpans) {
  CameraMetadata meta;
  CameraTimeline steady = synced();
  ASSERT_TRUE(steady.set_enabled(true));  // no change: no visibleRanges
  EXPECT_EQ(write(steady, 50'120'000 + 166'667), 166'667);
  EXPECT_EQ(write(steady, 50'120'000 + 9'966'666), 9'966'666);
  steady.finish_into(meta);
  EXPECT_DOUBLE_EQ(meta.duration, 1.03);
  EXPECT_DOUBLE_EQ(meta.sync_offset_ms, 16.7);
  EXPECT_FALSE(meta.visible_ranges);

  // Shown, hidden at ~1 s, shown again at ~2 s: two spans, the second from the first frame written after.
  CameraTimeline toggled = synced();
  for (std::int64_t t = 0; t < 10'000'000; t += kFrame) write(toggled, 50'120'000 + t);
  ASSERT_TRUE(toggled.set_enabled(false));
  for (std::int64_t t = 10'000'000; t < 20'000'000; t += kFrame) {
    EXPECT_EQ(toggled.on_frame(50'120'000 + t, 0), Use::Drop);
  }
  ASSERT_TRUE(toggled.set_enabled(true));
  for (std::int64_t t = 20'000'001; t < 30'000'000; t += kFrame) write(toggled, 50'120'000 + t);
  CameraMetadata spans;
  toggled.finish_into(spans);
  ASSERT_TRUE(spans.visible_ranges);
  ASSERT_EQ(spans.visible_ranges->size(), 2u);
  EXPECT_DOUBLE_EQ((*spans.visible_ranges)[0].start, 0.0);
  EXPECT_DOUBLE_EQ((*spans.visible_ranges)[0].end, 1.033);  // 9,999,990 + one frame, to the millisecond
  EXPECT_DOUBLE_EQ((*spans.visible_ranges)[1].start, 2.0);
  EXPECT_DOUBLE_EQ((*spans.visible_ranges)[1].end, 3.033);

  // Hidden from the start and never shown: nothing written at all.
  CameraTimeline hidden = synced(false);
  EXPECT_EQ(write(hidden, 60'000'000), -1);
  EXPECT_FALSE(hidden.anything_written());
}

TEST(CameraTimeline, CameraJsonMembersInFileOrder) {
  CameraMetadata meta{"id", "Cam", 1280,
                      720,  1.03,  "2026-01-02T03:04:05.006Z",
                      60,   16.7,  std::vector<CameraVisibleSpan>{{0, 1}, {2, 3.5}}};
  EXPECT_EQ(to_pretty_json(camera_data_file_json(meta), 2),
            R"({
  "videoFile": "camera.mov",
  "meta": {
    "deviceId": "id",
    "deviceName": "Cam",
    "width": 1280,
    "height": 720,
    "duration": 1.03,
    "startTime": "2026-01-02T03:04:05.006Z",
    "frameRate": 60,
    "syncOffsetMs": 16.7,
    "synced": true,
    "visibleRanges": [
      {
        "start": 0.0,
        "end": 1.0
      },
      {
        "start": 2.0,
        "end": 3.5
      }
    ]
  }
})");
  meta.visible_ranges.reset();
  EXPECT_FALSE(camera_data_file_json(meta)["meta"].contains("visibleRanges"));
}

}  // namespace
}  // namespace kestrova
