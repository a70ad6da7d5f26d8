// The video editor's rules without a window: where it opens, the timeline's starting values, the tabs,
// the size frames are asked at, the edit cycle on a fake clock, and the history's shared picture texts.

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/video/edit_cycle.h"
#include "app/video/edit_history.h"
#include "app/video/preview_pacing.h"
#include "app/video/project_load.h"
#include "app/video/state_file.h"
#include "app/video_jobs/preview_session.h"
#include "app/windows/video_editor/video_editor_model.h"
#include "app/windows/video_editor/video_editor_view_pieces.h"
#include "support/file_events.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

// Feeds fixed values to the editor's free functions and compares the results with exact sizes,
// times and rows, often from a table whose text names the failing case. Pacing and sleep tests
// pass instants in as values, so the real clock plays no part in them. The edit cycle tests run an
// EditCycle on a real temporary folder: its schedule hook queues callbacks in FakeTimers, and a
// delayed save can run only when a test calls advance. Counters behind two other hooks show what
// an edit asked for. The last test drives EditHistory directly, recording states and taking them
// back through undo and redo.
TEST(VideoEditorModel, OpeningBounds) {
  struct Case {
    const char* what;
    std::optional<QRectF> work;
    std::optional<WindowSize> remembered;
    QRectF frame;
    QSizeF minimum;
  };
  // The frame keeps 20 free on each side of the work area and is centred in it: 1920 - 40 = 1880
  // wide, or (1920 - 1000) / 2 = 460 from the left. A remembered size under 1200x750 lowers the
  // minimum to itself. One bad side drops both, so the 700 beside NAN gives way to 1280x800.
  // Without a display the result is that of a 1280x800 area at the origin. An area smaller than
  // its margins still gives a 1x1 frame, at (30 - 1) / 2 = 14.5.
  const Case cases[] = {
      {"too large for the work area", QRectF(0, 0, 1920, 1040), WindowSize{3000, 2000},
       QRectF(20, 20, 1880, 1000), QSizeF(1200, 750)},
      {"smaller than the minimum", QRectF(0, 0, 1920, 1040), WindowSize{1000, 600},
       QRectF(460, 220, 1000, 600), QSizeF(1000, 600)},
      {"nothing remembered", QRectF(100, 30, 1920, 1040), std::nullopt, QRectF(420, 150, 1280, 800),
       QSizeF(1200, 750)},
      {"a remembered side that is no size", QRectF(0, 0, 1920, 1040), WindowSize{NAN, 700},
       QRectF(320, 120, 1280, 800), QSizeF(1200, 750)},
      {"no display", std::nullopt, WindowSize{1600, 900}, QRectF(20, 20, 1240, 760), QSizeF(1200, 750)},
      {"a tiny work area", QRectF(0, 0, 30, 30), std::nullopt, QRectF(14.5, 14.5, 1, 1), QSizeF(1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const VideoEditorBounds bounds = video_editor_bounds(c.work, c.remembered);
    EXPECT_EQ(bounds.frame, c.frame);
    EXPECT_EQ(bounds.minimum, c.minimum);
  }
}

TEST(VideoEditorModel, TimelineStartsWithinItsLimits) {
  // Stored zooms are held to 10..500 and a missing one becomes 100. NAN needs its own answer
  // because comparisons with it are false, so a plain clamp would let it through.
  const std::pair<std::optional<double>, float> zooms[] = {
      {5, 10}, {800, 500}, {std::nullopt, 100}, {NAN, 100}, {42, 42}};
  for (const auto& [stored, expected] : zooms) {
    VideoEditorState state;
    state.timeline_zoom = stored;
    EXPECT_EQ(initial_timeline_zoom(state), expected);
  }
  // Heights are held to 84..300, the same limits the resize drag obeys further down; 132 is used
  // when nothing is stored.
  const std::pair<std::optional<double>, float> heights[] = {
      {50, 84}, {1000, 300}, {std::nullopt, 132}, {200, 200}};
  for (const auto& [stored, expected] : heights) {
    VideoEditorState state;
    state.ui.timeline_height = stored;
    EXPECT_EQ(initial_timeline_height(state), expected);
  }
}

TEST(VideoEditorModel, SidebarTabs) {
  EXPECT_EQ(sidebar_tab_index("zoom"), 1u);
  EXPECT_EQ(sidebar_tab_index("first-frame"), 8u);
  EXPECT_EQ(sidebar_tab_index("export"), 9u);
  EXPECT_EQ(sidebar_tab_index("Zoom"), 0u);  // names are exact
  EXPECT_EQ(sidebar_tab_index(""), 0u);
  // The round trip ties both lookups to one list. Two tabs with the same name would fail here,
  // since a name can lead back to only one index.
  for (std::size_t i = 0; i < kSidebarTabs.size(); ++i) EXPECT_EQ(sidebar_tab_index(sidebar_tab_name(i)), i);
  EXPECT_EQ(sidebar_tab_name(10), "cursor");
}

TEST(VideoEditorModel, ControlBarTime) {
  // Seconds are cut, not rounded, so 125.9 shows as 2:05, and minutes run on past 59 instead of
  // turning into hours. A negative position shows as 0:00. The clip count appears for 3 clips but
  // not for 0 or 1.
  EXPECT_EQ(control_bar_time(125.9, 3600, 1), "2:05 / 60:00");
  EXPECT_EQ(control_bar_time(-3, 4, 0), "0:00 / 0:04");
  EXPECT_EQ(control_bar_time(1, 70, 3), "0:01 / 1:10  (3 clips)");
}

TEST(VideoEditorModel, PreviewTargetSizes) {
  struct Case {
    const char* what;
    std::optional<PixelSize> area;
    PreviewMode mode;
    std::uint8_t quality;
    std::optional<PixelSize> expected;
  };
  // While playing, the area is scaled by the quality level: level 0 takes 0.55 (1920 to 1056),
  // level 2 takes 0.85 and level 3 takes all of it. Afterwards each side is raised to at least 320
  // on its own, so 400x300 becomes 320x320 and loses its shape. At rest the quality is ignored. An
  // unknown area counts as 1920x1080 while playing (1920 * 0.85 = 1632), but at rest it sets no
  // target.
  const Case cases[] = {
      {"quality 0 while playing", PixelSize{1920, 1080}, PreviewMode::Fast, 0, PixelSize{1056, 594}},
      {"a small area while playing", PixelSize{400, 300}, PreviewMode::Fast, 0, PixelSize{320, 320}},
      {"a small area at rest", PixelSize{400, 300}, PreviewMode::Still, 0, PixelSize{400, 320}},
      {"full quality while playing", PixelSize{1280, 720}, PreviewMode::Fast, 3, PixelSize{1280, 720}},
      {"an unknown area while playing", std::nullopt, PreviewMode::Fast, 2, PixelSize{1632, 918}},
      {"an unknown area at rest: full size", std::nullopt, PreviewMode::Still, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(preview_target_size(c.area, c.mode, c.quality), c.expected);
  }
}

TEST(VideoEditorModel, ResolutionGovernorAt60fps) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  PreviewGovernor governor;
  govern_preview(governor, 60, milliseconds(13));  // over the 12.5 ms budget
  EXPECT_EQ(governor.quality, 2);
  // Raising the level takes 30 quick frames in a row, so 29 must change nothing but the streak.
  // Lowering it takes a single slow frame.
  for (int i = 0; i < 29; ++i) govern_preview(governor, 60, milliseconds(6));
  EXPECT_EQ(governor.quality, 2);
  EXPECT_EQ(governor.fast_streak, 29);
  govern_preview(governor, 60, milliseconds(10));  // neither slow nor fast: the streak starts again
  EXPECT_EQ(governor.fast_streak, 0);
  // The thirtieth quick frame raises the level and uses up the streak, so a further rise would
  // need another 30.
  for (int i = 0; i < 30; ++i) govern_preview(governor, 60, milliseconds(6));
  EXPECT_EQ(governor.quality, 3);
  EXPECT_EQ(governor.fast_streak, 0);
  // The streak starts at 4 so that its reset shows even though the level has nowhere to go.
  PreviewGovernor lowest{.quality = 0, .fast_streak = 4};
  govern_preview(lowest, 60, milliseconds(40));  // slow at level 0: nothing lower
  EXPECT_EQ(lowest.quality, 0);
  EXPECT_EQ(lowest.fast_streak, 0);
  govern_preview(lowest, 60, microseconds(-5));  // a finish before the start counts as 0
  EXPECT_EQ(lowest.fast_streak, 1);
}

TEST(VideoEditorModel, OnlyCurrentFastAnswersMoveTheGovernor) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    CompletedFrame frame;
    PreviewGovernor expected;
  };
  // The braces hold the answer, the mode, whether a frame came, and how long it took. An abandoned
  // or still frame leaves the governor alone however slow it was. A current fast request that
  // brought no frame ends the streak but keeps the level, because there is no time to judge.
  const Case cases[] = {
      {"an abandoned slow frame", {FrameAnswer::Abandoned, PreviewMode::Fast, true, milliseconds(40)}, {2, 5}},
      {"an abandoned request without a frame", {FrameAnswer::Abandoned, PreviewMode::Fast, false, {}}, {2, 5}},
      {"a slow still frame", {FrameAnswer::Current, PreviewMode::Still, true, milliseconds(40)}, {2, 5}},
      {"a slow fast frame", {FrameAnswer::Current, PreviewMode::Fast, true, milliseconds(40)}, {1, 0}},
      {"a quick fast frame", {FrameAnswer::Current, PreviewMode::Fast, true, milliseconds(2)}, {2, 6}},
      {"a fast request without a frame", {FrameAnswer::Current, PreviewMode::Fast, false, {}}, {2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting in the middle, at level 2 with a streak of 5, makes a drop, a longer streak and a
    // reset all tell apart from no change.
    PreviewGovernor governor{.quality = 2, .fast_streak = 5};
    govern_completed_frame(governor, 60, c.frame);
    EXPECT_EQ(governor.quality, c.expected.quality);
    EXPECT_EQ(governor.fast_streak, c.expected.fast_streak);
  }
}

TEST(VideoEditorModel, TicksStayOnThePeriod) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  // A rate of 0 falls back to 60 a second, and 1000 is capped at 240 (1 s / 240 = 4.17 ms). One
  // nanosecond of slack covers rounding either way.
  EXPECT_NEAR(tick_period(0).count(), 16'666'667, 1);
  EXPECT_NEAR(tick_period(1000).count(), 4'166'667, 1);
  const nanoseconds period = tick_period(50);  // 20 ms
  EXPECT_EQ(next_tick_delay(period, milliseconds(0)), milliseconds(20));
  EXPECT_EQ(next_tick_delay(period, milliseconds(47)), milliseconds(13));  // a late tick: back on 60 ms
  // Exactly on a tick the wait is a whole period, not 0; a wait of 0 would run the same tick
  // twice.
  EXPECT_EQ(next_tick_delay(period, milliseconds(60)), milliseconds(20));

  // Frames composed ahead: tick k shows the clock's start plus k periods; the tick asked for next follows
  // the last one asked for, or the one after the tick under way when frames fell behind.
  const auto start = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
  const PlaybackClock clock{.start_position = 2, .start_instant = start};
  // An instant before the clock's start gives tick 0 rather than a negative one.
  EXPECT_EQ(playback_tick_index(clock, period, start - milliseconds(5)), 0);
  EXPECT_EQ(playback_tick_index(clock, period, start + milliseconds(19)), 0);
  EXPECT_EQ(playback_tick_index(clock, period, start + milliseconds(47)), 2);
  // The time shown comes from the tick's number, not from the instant it ran at: 2 s + 3 * 20 ms =
  // 2.06 s. A late frame therefore doesn't shift the picture.
  EXPECT_DOUBLE_EQ(playback_tick_time(clock, period, 3), 2.06);
  // Each expected value is the larger of last_asked + 1 and now + 1. With 4 asked at tick 2 the
  // answer is 5, so 3 and 4 are not composed again; at tick 9 it is 10, so the missed ticks are
  // skipped.
  const struct {
    std::optional<std::int64_t> last_asked;
    std::int64_t now, expected;
  } ahead[] = {{std::nullopt, 0, 1}, {std::nullopt, 5, 6}, {4, 2, 5}, {4, 4, 5}, {4, 9, 10}};
  for (const auto& c : ahead) {
    SCOPED_TRACE(testing::Message() << c.last_asked.value_or(-1) << " at " << c.now);
    EXPECT_EQ(tick_to_compose_ahead(c.last_asked, c.now), c.expected);
  }
}

TEST(VideoEditorModel, SilentTicksSleepToTheEnd) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  const auto start = std::chrono::steady_clock::time_point(seconds(100));
  const PlaybackClock clock{.start_position = 2, .start_instant = start};
  const nanoseconds period = tick_period(50);  // 20 ms
  struct Case {
    const char* what;
    bool silent;
    double duration;
    nanoseconds since_start;
    nanoseconds expected;
  };
  // The clock starts at position 2, so after 1 s a timeline of 10 s has 10 - (2 + 1) = 7 s left,
  // and after 9 s it is over. A length of 1e12 s is 1e21 ns, more than a 64-bit count of
  // nanoseconds can hold, so the wait falls back to the period; NaN does the same. There 47 ms
  // leads to the tick at 60 ms, 13 ms away.
  const std::vector<Case> cases = {
      {"silent: to the end of the timeline", true, 10, seconds(1), seconds(7)},
      {"silent past the end: at once", true, 10, seconds(9), nanoseconds(0)},
      {"silent, a length no wait can hold: by periods", true, 1e12, milliseconds(47), milliseconds(13)},
      {"silent, no length at all: by periods", true, std::nan(""), milliseconds(47), milliseconds(13)},
      {"with picture or sound: by periods", false, 10, milliseconds(47), milliseconds(13)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tick_sleep(period, c.silent, c.duration, clock, start + c.since_start), c.expected);
  }
}

TEST(VideoEditorModel, WhatThePreviewLetsGoOf) {
  using enum PreviewRelease;
  struct Case {
    const char* what;
    PreviewActivity activity;
    PreviewRelease expected;
  };
  // Precedence matters here. A request in flight comes first and keeps everything, even when
  // suspended. Suspension comes next and outweighs being active, playing or mid-drag. Without it,
  // any one of active, playing, scrubbing or a gesture keeps the caches, and only with none of
  // them do the decoders go.
  const std::vector<Case> cases = {
      {"a frame is on its way", {.request_in_flight = true, .suspended = true}, Nothing},
      {"active and still", {.active = true}, Nothing},
      {"playing", {.playing = true}, Nothing},
      {"scrubbing", {.scrubbing = true}, Nothing},
      {"inactive mid-drag", {.gesture = true}, Nothing},
      {"inactive and idle: the decoders only", {}, Decoders},
      {"active but minimised", {.active = true, .suspended = true}, Everything},
      {"playing minimised", {.playing = true, .suspended = true}, Everything},
      {"inactive, mid-drag, minimised", {.gesture = true, .suspended = true}, Everything},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(preview_cache_release(c.activity), c.expected);
  }
}

// ---- the recording's own sound as rows ----

MusicTrack music(std::string id, std::string source = "music") {
  MusicTrack track;
  track.id = std::move(id);
  track.source = std::move(source);
  return track;
}

std::vector<std::string> row_ids(const VideoEditorState& state) {
  // The order is kept, so comparing these lists also checks where new rows were put.
  std::vector<std::string> ids;
  for (const MusicTrack& t : state.music_tracks) ids.push_back(t.id);
  return ids;
}

TEST(VideoEditorModel, AudioRowsTable) {
  // Here the sound path is the video file itself and the flag says so; this is the case in which
  // rows are added only by force.
  const std::filesystem::path video = "/r/recording.mov";
  const ProjectAudioSources in_video{.system_audio = video,
                                     .microphone = std::nullopt,
                                     .music_folder = std::nullopt,
                                     .system_audio_in_video = true};
  const ProjectAudioSources both{.system_audio = "/r/system.m4a",
                                 .microphone = "/r/mic.m4a",
                                 .music_folder = std::nullopt,
                                 .system_audio_in_video = false};
  VideoEditorState timed;
  timed.source_duration = 12;
  VideoEditorState clips_only;
  // Neither state length nor sum is at hand here: the rows take 8, the length of the longer clip,
  // not 5 + 8 = 13.
  clips_only.segments = {Segment::full(5), Segment::full(8)};
  VideoEditorState with_music = timed;
  with_music.music_tracks = {music("song")};
  VideoEditorState with_system = timed;
  with_system.music_tracks = {music("song"), music("kept", "system")};
  struct Case {
    const char* what;
    VideoEditorState state;
    ProjectAudioSources audio;
    bool force;
    std::vector<std::string> expected;
  };
  // New rows go before the existing tracks, system sound first and then the microphone. An
  // existing system track is recognised by its source, not its id, so "kept" blocks a second
  // system row while the microphone is still added. With neither a length nor clips even force
  // adds nothing, since a row would have no end.
  const std::vector<Case> cases = {
      {"the video's own sound, forced", timed, in_video, true, {"system-audio"}},
      {"the video's own sound, not forced", timed, in_video, false, {}},
      {"separate files, before the music", with_music, both, false, {"system-audio", "mic-audio", "song"}},
      {"a system track already there", with_system, both, true, {"mic-audio", "song", "kept"}},
      {"no length", VideoEditorState{}, both, true, {}},
      {"the length of the clips", clips_only, both, true, {"system-audio", "mic-audio"}},
  };
  // Copied, because add_audio_rows changes the state it is given and the table is const.
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> before = row_ids(c.state);
    const bool added = add_audio_rows(c.state, c.audio, c.force);
    // The returned flag must agree with what happened to the rows, since a caller learns from it
    // whether anything was added.
    EXPECT_EQ(added, row_ids(c.state) != before);
    EXPECT_EQ(row_ids(c.state), c.expected);
  }

  VideoEditorState state = clips_only;
  ASSERT_TRUE(add_audio_rows(state, in_video, true));
  MusicTrack expected;
  expected.id = expected.group_id = "system-audio";
  expected.name = "Audio";
  expected.source = "system";
  expected.volume = 1.0;
  expected.end_time = expected.original_duration = 8;
  // The whole track is compared, so every field not set above has to keep its default value.
  EXPECT_EQ(state.music_tracks.at(0), expected);
  EXPECT_FALSE(add_audio_rows(state, in_video, true));  // never twice
  ProjectAudioSources separate = both;
  separate.microphone.reset();
  VideoEditorState other = timed;
  ASSERT_TRUE(add_audio_rows(other, separate, false));
  // Sound in a file of its own is named "System Audio", while sound inside the video is plain
  // "Audio".
  EXPECT_EQ(other.music_tracks.at(0).name, "System Audio");
}

TEST(VideoEditorModel, ALoadSavesOnlyWhatTheStateFileLacks) {
  test::TempDir dir;
  const std::filesystem::path recording = dir.path() / "demo.kestrova" / "recording.mov";
  const ProjectAudioSources audio{.system_audio = recording,
                                  .microphone = std::nullopt,
                                  .music_folder = std::nullopt,
                                  .system_audio_in_video = true};
  VideoEditorState fresh;
  VideoEditorState stored;
  stored.source_duration = 10;
  stored.segments = {Segment::full(10)};
  // Built with the same function that a load uses, so loading this state again should find no row
  // to add.
  VideoEditorState stored_rows = stored;
  (void)add_audio_rows(stored_rows, audio, true);
  VideoEditorState clips_without_length;
  clips_without_length.segments = {Segment::full(10)};
  VideoEditorState stored_long_clip = stored;
  stored_long_clip.segments = {Segment::full(30)};
  using Effects = LoadedStateEffects;
  struct Case {
    const char* what;
    VideoEditorState state;
    LoadedVideoFacts facts;
    std::optional<Effects> expected;
    std::size_t rows;
  };
  const LoadedVideoFacts sound_saved{.duration = 10, .has_sound = true, .state_file_exists = true};
  // A save is asked for where the state had no length of its own. Where the length was already
  // stored, added rows only refresh the view, so opening a project doesn't rewrite its state file.
  // A video of length 0 gives no effects at all and gets no rows, even though it has sound.
  const std::vector<Case> cases = {
      {"a new project: its length and rows are saved",
       fresh,
       {.duration = 10, .has_sound = true},
       Effects{.autosave = true, .refresh = true},
       1},
      {"a saved state without a length", clips_without_length, sound_saved,
       Effects{.autosave = true, .refresh = true}, 1},
      {"a saved length: rows alone are not saved", stored, sound_saved,
       Effects{.autosave = false, .refresh = true}, 1},
      {"a saved length, clips cut to it", stored_long_clip, sound_saved,
       Effects{.autosave = false, .refresh = true}, 1},
      {"nothing new with sound", stored_rows, sound_saved, Effects{.autosave = false, .refresh = false}, 1},
      {"nothing new without sound",
       stored,
       {.duration = 10, .has_sound = false, .camera_segments_edited = true, .state_file_exists = true},
       Effects{.autosave = false, .refresh = false},
       0},
      {"a video without a length: untouched", fresh, {.duration = 0, .has_sound = true}, std::nullopt, 0},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<Effects> effects = reconcile_loaded_state(c.state, recording, audio, c.facts);
    // This has to be fatal: the block below reads c.expected whenever effects holds a value.
    ASSERT_EQ(effects.has_value(), c.expected.has_value());
    if (effects) {
      EXPECT_EQ(effects->autosave, c.expected->autosave);
      EXPECT_EQ(effects->refresh, c.expected->refresh);
      EXPECT_EQ(c.state.source_duration, 10);
    }
    EXPECT_EQ(c.state.music_tracks.size(), c.rows);
  }
}

TEST(VideoEditorModel, PreviewNeverEnlarges) {
  const PixelSize full{1920, 1080};
  EXPECT_EQ(fit_preview_size(full, std::nullopt), full);
  EXPECT_EQ(fit_preview_size(full, PixelSize{4000, 4000}), full);
  // The tighter side sets the scale and the shape is kept: 640 / 1920 is a third, so the height is
  // 360 even when 1000 is offered.
  EXPECT_EQ(fit_preview_size(full, PixelSize{640, 360}), (PixelSize{640, 360}));
  EXPECT_EQ(fit_preview_size(full, PixelSize{640, 1000}), (PixelSize{640, 360}));
  // At this scale the height works out as 1080 / 1920 = 0.56, and it must still come out as 1,
  // because a picture with an empty side can't be drawn.
  EXPECT_EQ(fit_preview_size(full, PixelSize{1, 1}), (PixelSize{1, 1}));
}

TEST(VideoEditorViewPieces, ProgressRingArcs) {
  const QPointF centre(8, 8);
  struct Case {
    float fraction;
    std::size_t points;
    QPointF last;
  };
  // The radius is 7, so the top is (8, 1). A full ring has 48 pieces and thus 49 points, and half
  // a ring has 25. A sliver such as 0.01 covers less than one piece (0.48) but still gets two
  // points, the fewest that make a line. Since y grows downwards, half a turn ends at (8, 15).
  const Case cases[] = {
      {0.01f, 2, QPointF(8 + 7 * std::cos(0.02 * M_PI - M_PI / 2), 8 + 7 * std::sin(0.02 * M_PI - M_PI / 2))},
      {0.5f, 25, QPointF(8, 15)},
      {1.0f, 49, QPointF(8, 1)},
      {3.0f, 49, QPointF(8, 1)},  // clamped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fraction);
    const std::vector<QPointF> arc = progress_ring_arc(centre, c.fraction);
    // Fatal because front() and back() below must not be called on an empty vector.
    ASSERT_EQ(arc.size(), c.points);
    EXPECT_NEAR(arc.front().x(), 8, 1e-9);  // every arc starts at the top
    EXPECT_NEAR(arc.front().y(), 1, 1e-9);
    // The end has more slack than the start because the fraction is a float: 0.01f is about 2e-10
    // off, and times 2 * pi * 7 that moves the end by about 1e-8.
    EXPECT_NEAR(arc.back().x(), c.last.x(), 1e-6);
    EXPECT_NEAR(arc.back().y(), c.last.y(), 1e-6);
  }
}

TEST(VideoEditorViewPieces, TimelineResizeDrag) {
  // Never laid out: from the stored height.
  TimelineResize never = start_timeline_resize(500, std::nullopt, 132);
  EXPECT_TRUE(never.resizing);
  EXPECT_EQ(never.start_height, 132);
  // A laid-out height of 0 counts as never laid out; otherwise the drag would start from nothing
  // instead of the stored 132.
  EXPECT_EQ(start_timeline_resize(500, 0.0f, 132).start_height, 132);
  const TimelineResize laid_out = start_timeline_resize(500, 150.0f, 132);
  EXPECT_EQ(laid_out.start_height, 150);
  EXPECT_EQ(timeline_resize_height(laid_out, 450), 200);  // up 50 px: 50 px taller
  // 150 + 500 = 650 is cut to 300, and the drag down below, 150 - 400, stops at 84.
  EXPECT_EQ(timeline_resize_height(laid_out, 0), 300);
  EXPECT_EQ(timeline_resize_height(laid_out, 900), 84);
}

// Before any toggle the panel is all there or not there; each toggle slides it over its progress.
TEST(VideoEditorViewPieces, SidebarSlide) {
  struct Case {
    bool open;
    std::uint64_t slides;
    float progress, width;
  };
  // With 0 slides the progress is ignored, so a panel that was never toggled doesn't animate when
  // it first appears. After that an opening panel is 300 * progress wide and a closing one 300 *
  // (1 - progress), so 0.25 into closing leaves 225. Progress beyond 1 counts as 1.
  const Case cases[] = {{true, 0, 0.0f, 300}, {false, 0, 1.0f, 0},    {true, 1, 0.0f, 0},
                        {true, 1, 0.5f, 150}, {false, 2, 0.25f, 225}, {false, 2, 1.0f, 0},
                        {true, 3, 2.0f, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.open << " " << c.slides << " " << c.progress);
    EXPECT_EQ(sidebar_slide_width(300, c.open, c.slides, c.progress), c.width);
  }
  const SidebarResize drag{.resizing = true, .start_x = 1000, .start_width = 300};
  EXPECT_EQ(sidebar_resize_width(drag, 950), 350);  // left 50 px: 50 px wider
  // The widths are held to 240..560: 300 + 1000 is cut to 560, and 300 - 500 below is raised to
  // 240.
  EXPECT_EQ(sidebar_resize_width(drag, 0), 560);
  EXPECT_EQ(sidebar_resize_width(drag, 1500), 240);
}

TEST(VideoEditorViewPieces, CursorColourSwatches) {
  EXPECT_EQ(cursor_color_swatch("#ff3b30"), QColor(255, 59, 48));
  EXPECT_EQ(cursor_color_swatch("white"), QColor(255, 255, 255));
  // Text that names no colour gives black, so a swatch always has something to paint.
  EXPECT_EQ(cursor_color_swatch("not a colour"), QColor(0, 0, 0));
  EXPECT_EQ(cursor_color_swatch(""), QColor(0, 0, 0));
}

TEST(VideoEditorViewPieces, ClipSpeedSteps) {
  struct Case {
    double speed;
    int steps;
    double expected;
  };
  // Speeds move along a fixed ladder from 0.5 to 4 and stay at its ends. A speed between two rungs
  // goes to the next one in the step's direction, 1.1 up to 1.25 and 1.9 down to 1.5. One outside
  // the ladder counts from its nearest end: 0.1 starts at 0.5, and two steps up give 1.0.
  const Case cases[] = {
      {1.0, 1, 1.25}, {1.0, -1, 0.75}, {2.0, 1, 3.0},  {4.0, 1, 4.0}, {0.5, -1, 0.5},
      {1.1, 1, 1.25}, {1.9, -1, 1.5},  {10.0, 1, 4.0}, {0.1, 2, 1.0}, {0.625, 1, 0.75},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(stepped_clip_speed(c.speed, c.steps), c.expected) << c.speed;
}

TEST(VideoEditorViewPieces, ZoomFocusInThePicker) {
  const QRectF picker(10, 20, 200, 100);
  // The focus is a share of the picker, measured from its own corner: (60 - 10) / 200 = 0.25 and
  // (95 - 20) / 100 = 0.75.
  const auto focus = zoom_focus_at(picker, QPointF(60, 95));
  ASSERT_TRUE(focus);
  EXPECT_DOUBLE_EQ(focus->x, 0.25);
  EXPECT_DOUBLE_EQ(focus->y, 0.75);
  EXPECT_EQ(zoom_focus_at(picker, QPointF(-50, 500)), (FocusPoint{0, 1}));  // clamped to the picker
  // A width of 0 would be divided by, so the answer is no focus instead of a meaningless one.
  EXPECT_FALSE(zoom_focus_at(QRectF(0, 0, 0, 100), QPointF(0, 0)));         // never laid out
}

// ---- the edit cycle on a fake clock ----

struct FakeTimers {
  struct Pending {
    // The due moment on the fake clock, not a delay.
    std::chrono::milliseconds at;
    std::function<void()> fire;
  };
  std::chrono::milliseconds now{0};
  std::vector<Pending> pending;

  void advance(std::chrono::milliseconds by) {
    // The clock jumps to the end of the step before anything fires, so a callback that schedules
    // another has its delay counted from there. Due callbacks run in the order they were queued,
    // not by due time.
    now += by;
    for (std::size_t i = 0; i < pending.size();) {
      if (pending[i].at <= now) {
        // Taken out of the list before it runs, because the callback may schedule another and so
        // make the vector move its elements. After the erase the next entry sits at index i, which
        // is why i stays put.
        auto fire = std::move(pending[i].fire);
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        fire();
      } else {
        ++i;
      }
    }
  }
};

// Gives each test its own project folder, clock and counters. The hooks built by make capture this
// fixture, so a cycle has to be destroyed before it; the tests keep theirs in a local variable.
class EditCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = dir_.path() / "demo.kestrova";
    std::filesystem::create_directories(project_);
  }
  std::unique_ptr<EditCycle> make(VideoEditorState state = {}) {
    // Length and clips are overwritten whatever the caller passes, so a given state only
    // contributes its other fields, such as music tracks.
    state.source_duration = 30;
    state.segments = {Segment::full(30)};
    // Nothing here checks the audio mix or messages, so those two hooks hold no function. The
    // fixed time text makes the stamp of a save predictable.
    EditHooks hooks{
        .schedule =
            [this](std::chrono::milliseconds delay, std::function<void()> fire) {
              timers_.pending.push_back({timers_.now + delay, std::move(fire)});
            },
        .request_preview_render = [this] { ++renders_; },
        .refresh_audio_mix = {},
        .request_preview_frame = [this] { ++frames_; },
        .notify = {},
        .now_text = [] { return std::string("2026-12-15T12:00:00.000Z"); },
    };
    return std::make_unique<EditCycle>(std::move(state), project_, false, std::move(hooks));
  }
  [[nodiscard]] std::filesystem::path state_file() const { return project_ / "state.json"; }
  [[nodiscard]] std::filesystem::file_time_type written() const {
    // With an error code the call doesn't throw when the file is missing but returns a fixed
    // value, so two readings can be compared either way.
    std::error_code error;
    return std::filesystem::last_write_time(state_file(), error);
  }

  test::TempDir dir_;
  std::filesystem::path project_;
  FakeTimers timers_;
  int renders_ = 0, frames_ = 0;
};

TEST_F(EditCycleTest, UndoKeepsAHundredEntries) {
  auto cycle = make();
  // An entry holds the state from before its edit, so 101 edits record the starting size and then
  // 1 to 100. Dropping the oldest leaves 1 to 100, which is why 100 undos end at 1 and not at the
  // starting size.
  for (int i = 1; i <= 101; ++i) {
    EXPECT_TRUE(cycle->commit_edit([i](VideoEditorState& s) { s.cursor_style.size = i; }));
  }
  EXPECT_EQ(cycle->undo_size(), 100u);
  for (int i = 0; i < 100; ++i) cycle->undo();
  EXPECT_EQ(cycle->state().cursor_style.size, 1);  // the oldest step fell off
  EXPECT_EQ(cycle->redo_size(), 100u);
  cycle->redo();
  EXPECT_EQ(cycle->state().cursor_style.size, 2);
}

TEST_F(EditCycleTest, AChangeOfNothingLeavesNoTrace) {
  auto cycle = make();
  ASSERT_TRUE(cycle->commit_edit([](VideoEditorState& s) { s.cursor_style.size = 3; }));
  cycle->undo();
  // Lets the saves of the edit and the undo run out first. Anything pending or written after this
  // point could only come from the edit that changes nothing.
  timers_.advance(std::chrono::seconds(1));
  const auto saved = written();
  const int renders = renders_;
  EXPECT_FALSE(cycle->commit_edit([](VideoEditorState& s) { s.cursor_style.size = s.cursor_style.size; }));
  // A real edit would clear the redo list; one that leaves the state equal must not cost the user
  // the step they could redo.
  EXPECT_EQ(cycle->redo_size(), 1u);
  EXPECT_EQ(cycle->undo_size(), 0u);
  EXPECT_EQ(renders_, renders);
  EXPECT_TRUE(timers_.pending.empty());
  EXPECT_EQ(written(), saved);
}

TEST_F(EditCycleTest, AGestureIsOneEntry) {
  auto cycle = make();
  cycle->begin_gesture();
  for (int step = 1; step <= 10; ++step) {
    cycle->commit_edit([step](VideoEditorState& s) { s.camera_style.border_radius = 10.0 + step; });
  }
  cycle->end_gesture();
  EXPECT_EQ(cycle->undo_size(), 1u);
  // The camera's style is not its segments, so restyling it must not mark those as edited by hand.
  EXPECT_FALSE(cycle->camera_segments_edited());

  // Dragged away and back: nothing to undo, only the frame asked again.
  const double start = cycle->state().camera_style.border_radius;
  const int frames = frames_;
  cycle->begin_gesture();
  cycle->commit_edit([](VideoEditorState& s) { s.camera_style.border_radius = 99; });
  cycle->commit_edit([start](VideoEditorState& s) { s.camera_style.border_radius = start; });
  cycle->end_gesture();
  EXPECT_EQ(cycle->undo_size(), 1u);
  // The count spans the whole gesture: its two commits and its end together ask for one frame
  // through this hook.
  EXPECT_EQ(frames_, frames + 1);
}

TEST_F(EditCycleTest, UndoKeepsTheExportFormat) {
  auto cycle = make();
  cycle->commit_edit([](VideoEditorState& s) { s.cursor_style.size = 5; });
  cycle->commit_edit([](VideoEditorState& s) { s.export_settings.format = "gif"; });
  // Two undos take back the size edit whether or not the format change has an entry of its own.
  // The format must come through both, as it is carried over from the current state and not from
  // the snapshot.
  cycle->undo();
  cycle->undo();
  EXPECT_EQ(cycle->state().export_settings.format, "gif");
  EXPECT_NE(cycle->state().cursor_style.size, 5);
}

TEST_F(EditCycleTest, ARemovedMusicTrackIsRetained) {
  VideoEditorState state;
  MusicTrack song;
  song.id = "m1";
  song.file_name = "song.mp3";
  song.end_time = 10;
  song.original_duration = 10;
  MusicTrack mic = song;
  mic.id = "mic-audio";
  mic.source = "mic";
  // A track without a file name has no file to retain, so removing it must leave no record.
  mic.file_name = "";
  state.music_tracks = {song, mic};
  std::filesystem::create_directories(project_ / "music");
  std::ofstream(project_ / "music" / "song.mp3") << "ID3";
  auto cycle = make(state);
  // No time is advanced afterwards, so the record has to be on disk when commit_edit returns, not
  // at the next delayed save.
  cycle->commit_edit([](VideoEditorState& s) { s.music_tracks.clear(); });
  std::vector<std::string> records;
  // The search covers all subfolders, so the test fixes the record's name and number but not its
  // place.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(project_)) {
    if (entry.path().extension() == ".json" && entry.path().filename() != "state.json") {
      records.push_back(entry.path().filename().string());
    }
  }
  EXPECT_EQ(records, std::vector<std::string>{json_file_name("song.mp3")});
}

TEST_F(EditCycleTest, ABurstOfEditsIsSavedOnceAfterHalfASecond) {
  auto cycle = make();
  // Has to start before the first edit, or an early save would go unseen.
  test::DirectoryWatch watch(project_);
  for (int i = 1; i <= 5; ++i) {
    cycle->commit_edit([i](VideoEditorState& s) { s.cursor_style.size = i; });
    timers_.advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(std::filesystem::exists(state_file())) << "after edit " << i;
  }
  // The last edit was made at 400 ms and the loop ended at 500, so this reaches 899, one short of
  // 400 + 500. A wait counted from the first edit would already have ended inside the loop.
  timers_.advance(std::chrono::milliseconds(399));
  EXPECT_FALSE(std::filesystem::exists(state_file()));
  timers_.advance(std::chrono::milliseconds(1));
  timers_.advance(std::chrono::seconds(2));  // nothing else is due
  ASSERT_TRUE(std::filesystem::exists(state_file()));
  // A save reaches its final name by a rename, so one rename to state.json means one save.
  // Checking that the file exists would not reveal a second one.
  EXPECT_EQ(test::count_events(watch.collect(std::chrono::milliseconds(0)),
                               test::FileEvent::Kind::RenamedHere, "state.json"),
            1u);
  EXPECT_EQ(load_editor_state(project_).state.cursor_style.size, 5);
  EXPECT_EQ(cycle->state().saved_at, "2026-12-15T12:00:00.000Z");
  EXPECT_FALSE(cycle->has_unsaved_changes());
}

TEST_F(EditCycleTest, CloseSavesWhatTheTimerHasNotYet) {
  auto cycle = make();
  cycle->commit_edit([](VideoEditorState& s) { s.cursor_style.size = 7; });
  // The clock has not moved since the edit, so this call writes by itself without waiting for the
  // timer.
  EXPECT_TRUE(cycle->save_state_if_changed());
  EXPECT_EQ(load_editor_state(project_).state.cursor_style.size, 7);
  // A state file that cannot be replaced (a folder in its place) keeps the edit unsaved and says so.
  cycle->commit_edit([](VideoEditorState& s) { s.cursor_style.size = 8; });
  // The file has to go first, since a folder can't be created under a name that is taken. The
  // rename onto that folder then fails.
  std::filesystem::remove(state_file());
  std::filesystem::create_directory(state_file());
  EXPECT_FALSE(cycle->save_state_if_changed());
  EXPECT_TRUE(cycle->has_unsaved_changes());
  // The queued callbacks belong to timers_ and outlive the cycle, so they must notice that it is
  // gone before touching any of its members.
  cycle.reset();
  timers_.advance(std::chrono::seconds(1));  // the cycle's pending save does nothing once it is gone
}

TEST(EditHistoryTest, SnapshotsShareTheirLargePictures) {
  VideoEditorState state;
  state.first_frame.enabled = true;
  state.first_frame.image_data = "data:image/png;base64," + std::string(5 << 20, 'A');
  EditHistory history;
  for (int i = 0; i < 100; ++i) {
    // Marks each snapshot with its own number while the 5 MiB text stays the same.
    state.cursor_style.size = i;
    history.record(state);
  }
  EXPECT_EQ(history.undo_size(), 100u);
  // A hundred separate copies would take about 500 MiB. The limit leaves room for one copy and
  // some overhead, and a second full copy would already break it.
  EXPECT_LT(history.shared_text_bytes(), 2 * state.first_frame.image_data->size());
  // Every snapshot gives its text back whole.
  const std::string text = *state.first_frame.image_data;
  state.first_frame.image_data = "changed";
  // Undo hands back the newest snapshot and keeps the state passed in for redo, which is how
  // "changed" returns below.
  std::optional<VideoEditorState> back = history.undo(state);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->first_frame.image_data, text);
  EXPECT_EQ(back->cursor_style.size, 99);
  std::optional<VideoEditorState> forward = history.redo(*back);
  ASSERT_TRUE(forward);
  EXPECT_EQ(forward->first_frame.image_data, "changed");
  // An image that is absent stays absent, an empty one stays empty.
  VideoEditorState empty;
  empty.wallpaper.background_image = "";
  history.record(empty);
  auto restored = history.undo(state);
  ASSERT_TRUE(restored);
  // Compared as an optional, so an absent image would fail here instead of passing for an empty
  // one.
  EXPECT_EQ(restored->wallpaper.background_image, std::optional<std::string>(""));
  EXPECT_FALSE(restored->first_frame.image_data.has_value());
}

}  // namespace
}  // namespace kestrova
