// The recorder's set-up rules and its clock, as tables: target and crop, bitrate and level, pacing,
// pauses and durations.

#include <gtest/gtest.h>

#include "daemon/recorder/recording_plan.h"
#include "daemon/tracks/recording_timeline.h"

namespace kestrova {
namespace {

std::vector<RecordingDisplay> two_displays(bool primary_flag = true) {
  std::vector<DisplayInfo> monitors = {
      {"DP-1", 11, {0, 0, 1920, 1080}, false},
      {"HDMI-1", 12, {1920, 0, 3200, 1024}, primary_flag},
  };
  return make_recording_displays(monitors, {60, 30});
}

TEST(RecordingPlan, DisplayNumbersAndRefreshRates) {
  auto displays = two_displays();
  ASSERT_EQ(displays.size(), 2u);
  // Both names hold the digit 1: the number is the list position.
  EXPECT_EQ(displays[0].number, 1);
  EXPECT_EQ(displays[1].number, 2);
  EXPECT_EQ(displays[1].refresh_rate, 30u);
  EXPECT_EQ(refresh_rate_of_mode(148'500'000, 2200, 1125), 60u);
  EXPECT_EQ(refresh_rate_of_mode(0, 2200, 1125), 60u);            // 0 Hz
  EXPECT_EQ(refresh_rate_of_mode(2200 * 1125, 2200, 1125), 60u);  // 1 Hz
  EXPECT_EQ(refresh_rate_of_mode(1000, 0, 0), 60u);
  EXPECT_EQ(make_recording_displays({{"x", 1, {0, 0, 10, 10}, false}}, {1})[0].refresh_rate, 60u);
}

TEST(RecordingPlan, Targets) {
  const auto displays = two_displays();
  struct Case {
    const char* name;
    RecordingOptions options;
    std::optional<ScreenRect> window;
    std::string expect;  // display name, or the error message
  };
  auto with = [](auto f) {
    RecordingOptions o;
    f(o);
    return o;
  };
  const Case cases[] = {
      {"area on the second display",
       with([](auto& o) {
         o.area = RecordingArea{2000, 10, 100, 100};
       }),
       {},
       "HDMI-1"},
      {"area straddling",
       with([](auto& o) {
         o.area = RecordingArea{1900, 10, 100, 100};
       }),
       {},
       "The recording area must be contained by one display"},
      {"area partly off every display",
       with([](auto& o) {
         o.area = RecordingArea{3100, 1000, 200, 200};
       }),
       {},
       "The recording area must be contained by one display"},
      {"display id", with([](auto& o) { o.display_id = 1; }), {}, "DP-1"},
      {"unknown display id", with([](auto& o) { o.display_id = 7; }), {}, "Display 7 was not found"},
      {"primary", RecordingOptions{}, {}, "HDMI-1"},
      {"window mostly on the first", with([](auto& o) { o.window_id = 5; }), ScreenRect{1800, 0, 1950, 100},
       "DP-1"},
      {"closed window", with([](auto& o) { o.window_id = 5; }), std::nullopt,
       "The window to record is no longer open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = resolve_recording_target(c.options, displays, c.window);
    EXPECT_EQ(t ? t->display.name : t.error().message, c.expect);
  }
  // Without a primary flag the first display is taken.
  auto t = resolve_recording_target(RecordingOptions{}, two_displays(false), std::nullopt);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->display.name, "DP-1");
  EXPECT_EQ(resolve_recording_target(RecordingOptions{}, {}, std::nullopt).error().message,
            "No display was found");
  EXPECT_EQ(effective_frame_rate(60, 120), 60u);
  EXPECT_EQ(effective_frame_rate(30, 60), 30u);
  EXPECT_EQ(effective_frame_rate(0, 60), 1u);
}

TEST(RecordingPlan, CropBoxes) {
  const ScreenRect display{100, 50, 1380, 850};
  // An odd area gives an even video starting at the area's offset from the display's corner.
  auto g = display_video_geometry(display, 1280, 800, RecordingArea{110, 60, 1001, 601});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 1000u);
  EXPECT_EQ(g->height, 600u);
  EXPECT_EQ(g->crop, (CropBox{10, 10, 1010, 610}));
  EXPECT_FALSE(g->fit);
  // A surface twice the display's size doubles offset and size.
  g = display_video_geometry(display, 2560, 1600, RecordingArea{110, 60, 100, 50});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->crop, (CropBox{20, 20, 220, 120}));
  // The whole display.
  g = display_video_geometry(display, 1280, 800, std::nullopt);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->crop, (CropBox{0, 0, 1280, 800}));
  EXPECT_EQ(g->recorded_region.x, 100);
  // Outside the surface, too small, or a display without size.
  EXPECT_EQ(display_video_geometry(display, 1280, 800, RecordingArea{1300, 60, 100, 50}).error().message,
            "The recording area is outside the captured display surface");
  EXPECT_EQ(display_video_geometry(display, 1280, 800, RecordingArea{110, 60, 1, 50}).error().message,
            "The recording area is outside the captured display surface");
  EXPECT_EQ(display_video_geometry({0, 0, 0, 10}, 10, 10, std::nullopt).error().message,
            "Selected display has invalid bounds");
  auto w = window_video_geometry(641, 481);
  EXPECT_EQ(w.width, 640u);
  EXPECT_EQ(w.height, 480u);
  EXPECT_TRUE(w.fit);
}

TEST(RecordingPlan, BitrateAndLevel) {
  EXPECT_EQ(recording_bitrate(640, 480, 30), 110'592'000u);
  EXPECT_EQ(recording_bitrate(320, 240, 10), 50'000'000u);
  EXPECT_EQ(recording_bitrate(1920, 1080, 60), 200'000'000u);
  EXPECT_EQ(recording_bitrate(0xFFFFFFFFu, 0xFFFFFFFFu, 240), 200'000'000u);
  struct Case {
    std::uint32_t w, h, fps;
    std::optional<std::uint32_t> level;
  };
  for (const Case& c : {Case{1920, 1080, 60, {}}, Case{3840, 2160, 60, {}}, Case{3840, 2160, 120, 60},
                        Case{7680, 4320, 60, 61}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "@" << c.fps);
    auto level = choose_h264_level(c.w, c.h, c.fps, recording_bitrate(c.w, c.h, c.fps));
    ASSERT_TRUE(level);
    EXPECT_EQ(*level, c.level);
  }
  EXPECT_EQ(
      choose_h264_level(7680, 4320, 240, 200'000'000).error().message,
      "7680x4320 at 240 FPS exceeds H.264 encoding limits; record a smaller area or lower the frame rate in "
      "recording settings");
  // 1080p60: 120 x 68 macroblocks, 489,600 per second, allowed at 52 up to 300 Mbit/s.
  EXPECT_TRUE(h264_level_allows(52, 120, 68, 489'600, 300'000'000));
  EXPECT_FALSE(h264_level_allows(52, 120, 68, 489'600, 300'000'001));
  EXPECT_FALSE(h264_level_allows(52, 480, 270, 7'776'000, 1));  // frame size
  EXPECT_TRUE(h264_level_allows(61, 480, 270, 7'776'000, 1));
  EXPECT_EQ(frame_interval_for(60), 166'666);
  EXPECT_EQ(frame_interval_for(240), 41'666);
}

TEST(RecordingPlan, PartialFileName) {
  EXPECT_EQ(partial_video_path("/p/proj/recording.mov").value(),
            "/p/proj/.recording.mov.kestrova-partial.mp4");
  EXPECT_FALSE(partial_video_path("/p/proj/"));
}

constexpr std::int64_t kSecond = 10'000'000;

TEST(RecordingTimeline, PacingAndPauses) {
  RecordingTimeline t;
  t.frame_interval = kSecond / 10;
  auto encode = [&](std::int64_t time, bool paused = false) {
    auto d = t.place_frame(time, paused);
    if (d.fate == FrameFate::Encode) t.mark_written(d.presentation);
    return d;
  };
  const std::int64_t start = 50 * kSecond;
  EXPECT_EQ(encode(start).presentation, 0);
  // 0.4 interval after the last sample: skipped; a whole interval: written.
  EXPECT_EQ(encode(start + kSecond / 25).fate, FrameFate::Skipped);
  EXPECT_EQ(encode(start + kSecond / 10).fate, FrameFate::Encode);
  // A pause of 2 s: frames inside it are dropped, the next one is 2 s earlier than without it.
  t.pause(start + kSecond);
  EXPECT_EQ(encode(start + 2 * kSecond, true).fate, FrameFate::Paused);
  EXPECT_NEAR(t.duration(), 1.0, 1e-9);  // the pause is not counted while it is open
  t.resume(start + 3 * kSecond);
  auto d = encode(start + 4 * kSecond);
  EXPECT_EQ(d.fate, FrameFate::Encode);
  EXPECT_EQ(d.presentation, 2 * kSecond);
  t.observe(start + 5 * kSecond);
  EXPECT_NEAR(t.duration(), 3.0, 1e-9);
  EXPECT_EQ(t.video_end(), 3 * kSecond);
  // Paused at the end: the duration stops at the pause's start.
  t.pause(start + 6 * kSecond);
  t.observe(start + 9 * kSecond);
  EXPECT_EQ(t.active_time(), 4 * kSecond);
  EXPECT_EQ(t.paused_so_far(), 5 * kSecond);
}

TEST(RecordingTimeline, GrabScheduleKeepsAJitteredScreenAtTheFrameRate) {
  // A screen changing every interval, grabbed a little late by varying amounts (a busy worker, a late
  // wake-up): every grab takes its own slot, stamps lie whole intervals apart, so the pacing keeps all.
  const std::int64_t interval = kSecond / 60;
  GrabSchedule grabs;
  grabs.interval = interval;
  RecordingTimeline t;
  t.frame_interval = interval;
  const std::int64_t start = 7 * kSecond;
  const std::int64_t lateness[] = {0, 30'000, 0, 120'000, 5'000, 160'000, 10'000, 0};
  std::int64_t previous = 0;
  for (std::size_t i = 0; i < std::size(lateness); ++i) {
    const std::int64_t now = start + static_cast<std::int64_t>(i) * interval + lateness[i];
    ASSERT_TRUE(grabs.due(now)) << i;
    const std::int64_t stamp = grabs.take(now);
    EXPECT_LE(stamp, now);
    EXPECT_GT(stamp, now - interval);
    if (i > 0) {
      EXPECT_EQ(stamp - previous, interval) << i;
    }
    previous = stamp;
    auto d = t.place_frame(stamp, false);
    EXPECT_EQ(d.fate, FrameFate::Encode) << i;
    t.mark_written(d.presentation);
  }
  // At most one grab per slot: a second change in the same slot waits for the next one.
  const std::int64_t now = previous + interval / 2;
  EXPECT_FALSE(grabs.due(now));
  EXPECT_TRUE(grabs.due(previous + interval));
  // A grab two slots later (the screen was still) takes the slot it falls in.
  EXPECT_EQ(grabs.take(previous + 2 * interval + 1'000), previous + 2 * interval);
}

TEST(RecordingTimeline, HeldBackDurations) {
  RecordingTimeline t;
  t.frame_interval = kSecond / 30;
  // One frame only: the video lasts at least one interval.
  ASSERT_EQ(t.place_frame(kSecond, false).fate, FrameFate::Encode);
  t.mark_written(0);
  EXPECT_EQ(t.video_end(), kSecond / 30);
  // A still screen sends no frames; the 20 ms ticks carry the end along.
  t.observe(3 * kSecond);
  EXPECT_EQ(t.video_end(), 2 * kSecond);
  EXPECT_EQ(saturating_add(INT64_MAX, 1), INT64_MAX);
  EXPECT_EQ(saturating_sub(INT64_MIN, 1), INT64_MIN);
}

}  // namespace
}  // namespace kestrova
