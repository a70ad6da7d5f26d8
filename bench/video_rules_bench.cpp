// The video editor's pure rules at the sizes of a long project.
//
// plan_auto_zoom: a 10-minute pointer track sampled at 60 Hz (36,000 moves) with a click, a drag or a
// scroll burst every 4 s, as when a project opens or is reset. Aim: under 10 ms.
// Split, retime and the duration clamp: every timed list holding 1,000 items, as inside one edit commit
// on the main thread (the cut tool splits every lane at once). Aim: under 1 ms each, far inside a frame.

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "app/video/auto_zoom.h"
#include "app/video/timeline_edit.h"
#include "app/video/timeline_ranges.h"
#include "support/timeline_items.h"

namespace kestrova {
namespace {

constexpr double kTrackSeconds = 600;
constexpr int kItems = 1000;

CursorEvent event(double t, double x, double y, const char* type) {
  CursorEvent e;
  e.timestamp = t;
  e.x = x;
  e.y = y;
  e.type = type;
  return e;
}

CursorData long_track() {
  CursorData data;
  data.meta.duration = kTrackSeconds;
  for (int i = 0; i < kTrackSeconds * 60; ++i) {
    const double t = i / 60.0;
    const double x = 0.5 + 0.4 * std::sin(t * 0.3), y = 0.5 + 0.4 * std::cos(t * 0.17);
    data.events.push_back(event(t, x, y, "move"));
    if (i % 240 != 0) continue;
    switch ((i / 240) % 3) {
      case 0:  // click
        data.events.push_back(event(t, x, y, "down"));
        data.events.push_back(event(t + 0.08, x, y, "up"));
        break;
      case 1:  // drag held a second
        data.events.push_back(event(t, x, y, "down"));
        data.events.push_back(event(t + 1.0, x + 0.05, y, "up"));
        break;
      default:  // scroll burst
        for (int k = 0; k < 5; ++k) data.events.push_back(event(t + k * 0.1, x, y, "scroll"));
    }
  }
  return data;
}

void BM_PlanAutoZoom(benchmark::State& state) {
  const CursorData track = long_track();
  std::size_t segments = 0;
  for (auto _ : state) {
    auto plan = plan_auto_zoom(track, 1'700'000'000'000);
    segments = plan.size();
    benchmark::DoNotOptimize(plan);
  }
  state.counters["events"] = static_cast<double>(track.events.size());
  state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_PlanAutoZoom)->Unit(benchmark::kMillisecond);

// Items of 1 s with 0.5 s gaps; drawings and music overlap their neighbours.
VideoEditorState long_project() {
  VideoEditorState s;
  for (int i = 0; i < kItems; ++i) {
    const double t = i * 1.5;
    const std::string n = std::to_string(i);
    s.segments.push_back(Segment{"segment-" + n, t, t + 1, t, t + 1, std::nullopt});
    s.zoom_segments.push_back(test::timed<ZoomSegment>("zoom-" + n, t, t + 1));
    s.camera_segments.push_back(test::timed<CameraSegment>("camera-" + n, t, t + 1));
    s.drawing_segments.push_back(test::timed<DrawingSegment>("drawing-" + n, t, t + 2));
    s.music_tracks.push_back(test::timed<MusicTrack>("music-" + n, t, t + 2));
  }
  return s;
}

// The cut near the end of every lane, so each split scans almost the whole list.
void BM_SplitEveryLane(benchmark::State& state) {
  const VideoEditorState project = long_project();
  const double x = (kItems - 3) * 1.5 + 0.75;
  for (auto _ : state) {
    state.PauseTiming();
    VideoEditorState s = project;
    state.ResumeTiming();
    split_segments_at(s.segments, x);
    split_zoom_segments_at(s.zoom_segments, x);
    split_camera_segments_at(s.camera_segments, x);
    while (split_drawing_segments_at(s.drawing_segments, x)) {
    }
    while (split_music_tracks_at(s.music_tracks, x)) {
    }
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_SplitEveryLane)->Unit(benchmark::kMicrosecond);

// The first segment sped up from 1 s to 0.5 s: every item after it moves.
void BM_RetimeLists(benchmark::State& state) {
  const VideoEditorState project = long_project();
  const RetimeContext context{.span_start = 0,
                              .old_span_end = 1,
                              .old_length = 1,
                              .new_length = 0.5,
                              .delta = -0.5,
                              .new_duration = kItems * 1.5 - 0.5};
  for (auto _ : state) {
    state.PauseTiming();
    VideoEditorState s = project;
    state.ResumeTiming();
    std::erase_if(s.zoom_segments, [&](ZoomSegment& z) { return !retime(context, z); });
    std::erase_if(s.camera_segments, [&](CameraSegment& c) { return !retime(context, c); });
    std::erase_if(s.drawing_segments, [&](DrawingSegment& d) { return !retime(context, d); });
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_RetimeLists)->Unit(benchmark::kMicrosecond);

// The output cut to half its length: half of every list goes.
void BM_ClampToDuration(benchmark::State& state) {
  const VideoEditorState project = long_project();
  for (auto _ : state) {
    state.PauseTiming();
    VideoEditorState s = project;
    state.ResumeTiming();
    clamp_segments_to_duration(s, kItems * 0.75);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_ClampToDuration)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrova
