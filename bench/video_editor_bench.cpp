// The video editor's model and preview on a real recording (a 1080p30 H.264 file made by ffmpeg once):
//   - `commit_edit` of a project with 200 drawings (aim: 2 ms or less);
//   - the undo history's memory with a 5 MB data URL in every snapshot (counter x_state: the history's
//     large-text bytes over one state's text; aim: 2 or less);
//   - a seek shown: `render_preview_frame` at a random time into a 1280×720 preview, cold (the decoder's
//     frames released before each) and warm (aim: 50 ms p95; counters p50_ms and p95_ms), broken down into
//     the decoder's answer (decode_*), the rest (rest_*: composition and the image handed out) and the
//     frames decoded per seek; also on a file written with the recorder's settings (key frame every 250);
//   - FFmpeg alone on the same seek times and files, and the preview view's paint of a composed frame;
//   - open to the first frame: the session built on a 1080p30 recording and its first frame composed into a
//     1280×720 preview (aim: 500 ms or less);
//   - 10 s of 1080p60 playback into a 1280×720 preview, paced by the wall clock as the window's ticks are:
//     each tick asks for the frame that is due at the size the governor chose (counters due, painted,
//     dropped, level: the governor's quality level at the end; aim: nothing dropped); the first late
//     frames are printed with their time and their decoder's part.
// Build with the release preset; KESTROVA_BENCH_CORES is not read here, pin with taskset.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <QImage>
#include <QPainter>

#include "app/video/edit_cycle.h"
#include "app/video_jobs/preview_session.h"
#include "ffmpeg_alone.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

VideoEditorState drawn_state() {
  VideoEditorState state;
  state.source_duration = 600;
  state.segments = {Segment::full(600)};
  for (int i = 0; i < 200; ++i) {
    DrawingSegment drawing;
    drawing.id = "drawing-" + std::to_string(i);
    drawing.start_time = i * 2.5;
    drawing.end_time = i * 2.5 + 2;
    drawing.canvas_width = 1920;
    drawing.canvas_height = 1080;
    drawing.annotations.push_back(Json{{"type", "rectangle"},
                                       {"id", drawing.id + "-r"},
                                       {"x", 100},
                                       {"y", 100},
                                       {"width", 300},
                                       {"height", 200},
                                       {"color", "#FF3B30"},
                                       {"strokeWidth", 4}});
    state.drawing_segments.push_back(std::move(drawing));
  }
  return state;
}

void BM_CommitEditWith200Drawings(benchmark::State& bench) {
  EditHooks hooks;
  hooks.schedule = [](std::chrono::milliseconds, std::function<void()>) {};
  EditCycle cycle(drawn_state(), std::nullopt, false, std::move(hooks));
  double size = 100;
  for (auto _ : bench) {
    size = size == 100 ? 120 : 100;
    benchmark::DoNotOptimize(cycle.commit_edit([size](VideoEditorState& s) { s.cursor_style.size = size; }));
  }
}
BENCHMARK(BM_CommitEditWith200Drawings)->Unit(benchmark::kMicrosecond);

void BM_UndoMemoryWithALargePicture(benchmark::State& bench) {
  VideoEditorState state;
  state.first_frame.enabled = true;
  state.first_frame.image_data = "data:image/png;base64," + std::string(5 << 20, 'A');
  for (auto _ : bench) {
    EditHistory history;
    for (int i = 0; i < 100; ++i) {
      state.cursor_style.size = i;
      history.record(state);
    }
    bench.counters["x_state"] = static_cast<double>(history.shared_text_bytes()) /
                                static_cast<double>(state.first_frame.image_data->size());
  }
}
BENCHMARK(BM_UndoMemoryWithALargePicture)->Unit(benchmark::kMillisecond)->Iterations(3);

std::filesystem::path make_recording(int rate) {
  const std::filesystem::path file =
      test::media_fixture_dir() / ("bench-1080p" + std::to_string(rate) + ".mov");
  test::run_ffmpeg({"-f", "lavfi", "-i",
                    "testsrc2=size=1920x1080:rate=" + std::to_string(rate) + ":duration=20", "-pix_fmt",
                    "yuv420p", "-c:v", "libx264", "-preset", "veryfast", "-g", std::to_string(rate * 2),
                    file.string()});
  return file;
}

const std::filesystem::path& recording_1080p30() {
  static const std::filesystem::path path = make_recording(30);
  return path;
}

// A 1080p30 file written with the screen recorder's settings (no B-frames, no deblocking, a key frame
// every 250 frames, crf 28): its seeks decode up to 249 frames from the key frame.
const std::filesystem::path& recorder_style_1080p30() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path file = test::media_fixture_dir() / "bench-1080p30-recorder-style.mp4";
    test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=20", "-pix_fmt",
                      "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "28", "-bf", "0",
                      "-chromaoffset", "3", "-x264-params", "8x8dct=1:deadzone-inter=11", file.string()});
    return file;
  }();
  return path;
}

const std::filesystem::path& recording_1080p60() {
  static const std::filesystem::path path = make_recording(60);
  return path;
}

// The seek times every seek bench asks for: the same draws for ours and for FFmpeg alone.
const std::vector<double>& seek_times() {
  static const std::vector<double> times = [] {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> time(0, 19.9);
    std::vector<double> out(60);
    for (double& t : out) t = time(random);
    return out;
  }();
  return times;
}

double percentile(std::vector<double> ms, int pct) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, ms.size() * static_cast<std::size_t>(pct) / 100)];
}

void seek_shown(benchmark::State& bench, bool cold, const std::filesystem::path& recording) {
  auto session = build_preview_session(recording, VideoEditorState{},
                                       std::make_shared<render::RenderCaches>(), media_video_opener());
  if (!session) {
    bench.SkipWithError("the recording could not be opened");
    return;
  }
  // Seek to shown, broken down: the decoder's answer (seek, decode to the time, hand-over) and the rest
  // (composition into the preview and the image handed out).
  std::vector<double> ms, decode_ms, compose_ms;
  std::size_t next = 0;
  const platform::VideoDecoderCounters before = session->main_decoder->counters();
  for (auto _ : bench) {
    if (cold) {
      bench.PauseTiming();
      drop_frames_and_release(*session);
      bench.ResumeTiming();
    }
    CancelSource source;
    const auto started = std::chrono::steady_clock::now();
    // As the window asks for a paused frame: with the next frame read on behind it, for play.
    const double at = seek_times()[next++ % seek_times().size()];
    FrameResult result = render_preview_frame({.session = session,
                                               .cancel = source.token(),
                                               .time = at,
                                               .bounds = PixelSize{1280, 720},
                                               .next_time = at + 1 / 30.0});
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    const double decode = std::chrono::duration<double, std::milli>(result.decode_time).count();
    decode_ms.push_back(decode);
    compose_ms.push_back(ms.back() - decode);
    benchmark::DoNotOptimize(result.image);
  }
  bench.counters["p50_ms"] = percentile(ms, 50);
  bench.counters["p95_ms"] = percentile(ms, 95);
  bench.counters["decode_p50"] = percentile(decode_ms, 50);
  bench.counters["decode_p95"] = percentile(decode_ms, 95);
  bench.counters["rest_p50"] = percentile(compose_ms, 50);
  bench.counters["rest_p95"] = percentile(compose_ms, 95);
  const platform::VideoDecoderCounters after = session->main_decoder->counters();
  bench.counters["frames_per_seek"] =
      static_cast<double>(after.frames_decoded - before.frames_decoded) / static_cast<double>(ms.size());
}

// The hand-over's last step on the UI thread: a composed 1280x720 frame painted into a 1280x800 preview
// area as the preview view draws it (smooth transform, centred).
void BM_PreviewPaint(benchmark::State& bench) {
  std::vector<std::uint8_t> pixels(std::size_t{1280} * 720 * 4, 200);
  const QImage frame(pixels.data(), 1280, 720, 1280 * 4, QImage::Format_RGBA8888);
  QImage surface(1280, 800, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : bench) {
    QPainter painter(&surface);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(surface.rect(), Qt::black);
    painter.drawImage(QRectF(0, 40, 1280, 720), frame);
  }
}
BENCHMARK(BM_PreviewPaint)->Unit(benchmark::kMillisecond);

void BM_SeekShownCold(benchmark::State& bench) {
  seek_shown(bench, true, recording_1080p30());
}
void BM_SeekShownWarm(benchmark::State& bench) {
  seek_shown(bench, false, recording_1080p30());
}
void BM_SeekShownColdRecorderStyle(benchmark::State& bench) {
  seek_shown(bench, true, recorder_style_1080p30());
}
BENCHMARK(BM_SeekShownCold)->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_SeekShownWarm)->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_SeekShownColdRecorderStyle)->Unit(benchmark::kMillisecond)->Iterations(60);

// FFmpeg by itself on the same seeks: seek back to the key frame, decode on to the frame shown, and scale
// that one into a 1280x720 BGRA picture; its own thread choice, exact decoding. Cold opens the file afresh
// for each seek (the opening not timed).
void ffmpeg_seek(benchmark::State& bench, bool cold, const std::filesystem::path& recording,
                 bool preview = false) {
  auto decoder = std::make_unique<bench::FfmpegAlone>(recording, preview);
  if (!decoder->ok()) {
    bench.SkipWithError("the recording could not be opened");
    return;
  }
  std::vector<std::uint8_t> bgra;
  std::vector<double> ms;
  std::size_t next = 0;
  for (auto _ : bench) {
    if (cold) {
      bench.PauseTiming();
      decoder = std::make_unique<bench::FfmpegAlone>(recording, preview);
      bench.ResumeTiming();
    }
    const auto started = std::chrono::steady_clock::now();
    if (decoder->decode_to(seek_times()[next++ % seek_times().size()], true))
      decoder->convert(bgra, 1280, 720);
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
  }
  bench.counters["p50_ms"] = percentile(ms, 50);
  bench.counters["p95_ms"] = percentile(ms, 95);
}

void BM_FfmpegAloneSeekCold(benchmark::State& bench) {
  ffmpeg_seek(bench, true, recording_1080p30());
}
void BM_FfmpegAloneSeekWarm(benchmark::State& bench) {
  ffmpeg_seek(bench, false, recording_1080p30());
}
void BM_FfmpegAloneSeekColdRecorderStyle(benchmark::State& bench) {
  ffmpeg_seek(bench, true, recorder_style_1080p30());
}
BENCHMARK(BM_FfmpegAloneSeekColdRecorderStyle)->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_FfmpegAloneSeekCold)->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_FfmpegAloneSeekWarm)->Unit(benchmark::kMillisecond)->Iterations(60);
// The same with the codec options of a preview (no deblocking, the fast shortcuts).
void BM_FfmpegAloneSeekColdPreview(benchmark::State& bench) {
  ffmpeg_seek(bench, true, recording_1080p30(), true);
}
BENCHMARK(BM_FfmpegAloneSeekColdPreview)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_OpenToFirstFrame(benchmark::State& bench) {
  const std::filesystem::path& recording = recording_1080p30();
  for (auto _ : bench) {
    auto session = build_preview_session(recording, VideoEditorState{},
                                         std::make_shared<render::RenderCaches>(), media_video_opener());
    if (!session) {
      bench.SkipWithError("the recording could not be opened");
      return;
    }
    CancelSource source;
    FrameResult result = render_preview_frame(
        {.session = session, .cancel = source.token(), .time = 0, .bounds = PixelSize{1280, 720}});
    benchmark::DoNotOptimize(result.image);
  }
}
BENCHMARK(BM_OpenToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Playback1080p60(benchmark::State& bench) {
  auto session = build_preview_session(recording_1080p60(), VideoEditorState{},
                                       std::make_shared<render::RenderCaches>(), media_video_opener());
  if (!session) {
    bench.SkipWithError("the recording could not be opened");
    return;
  }
  constexpr double kRate = 60, kSeconds = 10;
  for (auto _ : bench) {
    PreviewGovernor governor;
    // Play starts from the paused frame the window already shows, as a user's press of play does.
    {
      CancelSource source;
      FrameResult shown = render_preview_frame(
          {.session = session,
           .cancel = source.token(),
           .time = 0,
           .bounds = preview_target_size(PixelSize{1280, 720}, PreviewMode::Fast, governor.quality),
           .next_time = 1 / kRate});
      benchmark::DoNotOptimize(shown.image);
    }
    const auto started = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    std::int64_t painted = 0, last = -1;
    std::vector<std::string> late;
    for (double t = elapsed(); t < kSeconds; t = elapsed()) {
      const auto due = static_cast<std::int64_t>(t * kRate);
      if (due == last) {
        std::this_thread::sleep_for(std::chrono::duration<double>((due + 1) / kRate - t));
        continue;
      }
      CancelSource source;
      FrameResult result = render_preview_frame(
          {.session = session,
           .cancel = source.token(),
           .time = due / kRate,
           .bounds = preview_target_size(PixelSize{1280, 720}, PreviewMode::Fast, governor.quality),
           .next_time = (due + 1) / kRate});
      govern_preview(governor, kRate, result.elapsed);
      // Painted in time when it is ready before the next frame is due.
      if (result.image && elapsed() < (due + 1) / kRate) {
        ++painted;
      } else if (late.size() < 8) {
        late.push_back(fmt::format("{}: {:.1f} ms (decode {:.1f})", due,
                                   std::chrono::duration<double, std::milli>(result.elapsed).count(),
                                   std::chrono::duration<double, std::milli>(result.decode_time).count()));
      }
      last = due;
    }
    // Which frames came late, and what they took: the first few.
    for (const std::string& line : late) fmt::print(stderr, "late frame {}\n", line);
    const double due_frames = kSeconds * kRate;
    bench.counters["due"] = due_frames;
    bench.counters["painted"] = static_cast<double>(painted);
    bench.counters["dropped"] = due_frames - static_cast<double>(painted);
    bench.counters["level"] = governor.quality;
  }
}
BENCHMARK(BM_Playback1080p60)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kestrova
