// The editor's export beside ffmpeg on the same recording, pinned to KESTROVA_BENCH_CORES (default "0,1");
// the recording lasts KESTROVA_BENCH_EXPORT_SECONDS (default 20; 600 for the memory figure of a 10-minute
// export):
//   - a plain 1080p30 MP4 export: frames a second against `ffmpeg -c:v libx264 -preset P -b:v B -c:a aac`
//     at our preset and bitrate (aim: at least 0.9 of ffmpeg's);
//   - the same with wallpaper, shadow, rounded corners, a 2x zoom, the recorded pointer and the camera
//     bubble (aim: 0.6); beside it, ffmpeg alone encoding those decorated frames again as it encodes the
//     recording (decorated_vs_ffmpeg_same_frames), since x264 spends more on the busier picture;
//   - a 720p GIF at 20 fps against ffmpeg's palettegen + paletteuse (bayer) over the same composed
//     frames (aim: at most 1.2 of ffmpeg's time), with the SSIM of both against those frames (aim: ours at
//     least 0.975);
//   - the peak resident memory of the process after the exports.
// The MP4 figures come from KESTROVA_BENCH_EXPORT_PAIRS rounds (default 3) of ours plain, ffmpeg, ours
// decorated, each ratio taken within its round, so that a change in the machine's load between rounds
// moves both sides of a ratio: the median and the extremes are reported. Beside each ratio of frames a
// second, the ratio of CPU seconds (ffmpeg's over ours), which the load of other programs on a shared
// machine moves much less, and the cores each run kept busy (CPU seconds over wall seconds).
// Build with the release preset; run build/release/bench/export_bench.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/video/export_rules.h"
#include "app/video/project/project_folder.h"
#include "app/video/project/recording_data.h"
#include "app/video_jobs/export_job.h"
#include "fixture_dir.h"
#include "platform/media/h264_file_writer.h"
#include "process_stats.h"
#include "support/media_fixtures.h"
#include "support/subprocess.h"
#include "timing.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int export_seconds() {
  return kestrova::bench::env_int("KESTROVA_BENCH_EXPORT_SECONDS", 20);
}

// How long one ffmpeg run over the recording may take: a 10-minute recording takes minutes.
std::chrono::seconds ffmpeg_limit() {
  return std::chrono::seconds(60 + 5 * export_seconds());
}

void make_with_ffmpeg(const std::vector<std::string>& args) {
  std::string error;
  if (!kestrova::test::run_ffmpeg(args, &error, ffmpeg_limit()))
    throw std::runtime_error("ffmpeg could not make a fixture: " + error);
}

// "Bench.kestrova" with a 1080p30 screen video and a sine as its sound, a small camera video, and a
// pointer track: a move every 1/30 s along a slow loop, with a click every 2 s.
const fs::path& project() {
  static const fs::path folder = [] {
    const fs::path dir = kestrova::bench::fixture_dir() / "Bench.kestrova";
    fs::create_directories(dir);
    const std::string length = std::to_string(export_seconds());
    make_with_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=" + length,
                                "-f", "lavfi", "-i", "sine=frequency=440:duration=" + length, "-c:v",
                                "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                (dir / "recording.mov").string()});
    make_with_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x480:rate=30:duration=" + length,
                                "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                (dir / "camera.mov").string()});
    kestrova::CursorData pointer;
    pointer.recording_area = {1920, 1080};
    pointer.meta.duration = export_seconds();
    for (int i = 0; i <= export_seconds() * 30; ++i) {
      const double t = i / 30.0;
      kestrova::CursorEvent event;
      event.timestamp = t;
      event.x = 0.5 + 0.3 * std::sin(t * 0.9);
      event.y = 0.5 + 0.25 * std::cos(t * 1.3);
      event.type = i % 60 == 30 ? "down" : i % 60 == 33 ? "up" : "move";
      if (event.type != "move") event.button = "left";
      pointer.events.push_back(event);
    }
    std::ofstream(kestrova::cursor_data_path(dir)) << kestrova::serialize_cursor_data(pointer).value();
    return dir;
  }();
  return folder;
}

kestrova::VideoEditorState export_state(std::string format, std::string resolution, std::string rate) {
  kestrova::VideoEditorState state;
  state.export_settings.format = std::move(format);
  state.export_settings.resolution = std::move(resolution);
  state.export_settings.frame_rate = std::move(rate);
  state.export_settings.open_in_finder = false;
  state.wallpaper.enabled = false;
  state.camera_style.visible = false;
  state.cursor_style.enabled = false;
  return state;
}

// CPU seconds (user and system) of this process's threads, or of its waited-for children.
double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The CPU seconds of the last export or ffmpeg run: on a shared machine the wall time follows the other
// programs' load, the CPU time much less.
double last_cpu = 0;

double run_export(kestrova::VideoEditorState state, const fs::path& out) {
  const double cpu = cpu_seconds(RUSAGE_SELF);
  struct Stop {
    double from;
    ~Stop() { last_cpu = cpu_seconds(RUSAGE_SELF) - from; }
  } stop{cpu};
  const auto start = Clock::now();
  auto result =
      kestrova::export_video({.state = std::move(state), .project_path = project(), .output_path = out}, true,
                             {.progress = [](float) {}, .should_cancel = [] { return false; }});
  if (!result) throw std::runtime_error(kestrova::export_stop_text(result.error()));
  return seconds_since(start);
}

double run_ffmpeg_timed(std::vector<std::string> args) {
  const double cpu = cpu_seconds(RUSAGE_CHILDREN);
  struct Stop {
    double from;
    ~Stop() { last_cpu = cpu_seconds(RUSAGE_CHILDREN) - from; }
  } stop{cpu};
  const auto start = Clock::now();
  std::string error;
  if (!kestrova::test::run_ffmpeg(args, &error, ffmpeg_limit())) throw std::runtime_error(error);
  return seconds_since(start);
}

// ffmpeg's mean SSIM of `a` against `b`.
double ssim(const fs::path& a, const fs::path& b) {
  kestrova::test::Subprocess child({"/usr/bin/ffmpeg", "-v", "info", "-i", a.string(), "-i", b.string(),
                                    "-lavfi", "ssim", "-f", "null", "-"});
  (void)child.read_rest(std::chrono::minutes(10));
  (void)child.wait(std::chrono::minutes(10));
  std::smatch match;
  const std::string text = child.stderr_text();
  if (!std::regex_search(text, match, std::regex("All:([0-9.]+)"))) return 0;
  return std::stod(match[1]);
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;
}

kestrova::VideoEditorState decorated_state() {
  kestrova::VideoEditorState decorated = export_state("mp4", "1080p", "30");
  decorated.wallpaper.enabled = true;
  decorated.wallpaper.padding = 10;
  decorated.wallpaper.shadow = 40;
  decorated.wallpaper.corners = 12;
  decorated.camera_style.visible = true;
  decorated.cursor_style.enabled = true;
  kestrova::ZoomSegment zoom;
  zoom.id = "zoom";
  zoom.end_time = export_seconds();
  zoom.zoom_level = 2;
  decorated.zoom_segments.push_back(zoom);
  return decorated;
}

// One measure over the rounds: its median, least and greatest as counters named after it.
void report(benchmark::State& state, const std::string& name, const std::vector<double>& values) {
  state.counters[name] = kestrova::bench::median(values);
  state.counters[name + "_min"] = *std::min_element(values.begin(), values.end());
  state.counters[name + "_max"] = *std::max_element(values.begin(), values.end());
}

void BM_Mp4Export1080p(benchmark::State& state) {
  kestrova::bench::pin_to_bench_cores();
  (void)project();  // made before the clock starts: ffmpeg making the recording is not the export's time
  const double frames = export_seconds() * 30.0;
  const int rounds = std::max(kestrova::bench::env_int("KESTROVA_BENCH_EXPORT_PAIRS", 3), 1);
  const fs::path dir = kestrova::bench::fixture_dir();
  const std::uint32_t bitrate =
      kestrova::mp4_bitrate({1920, 1080}, 30, "studio", kestrova::CameraTrack::Absent);
  const std::uint32_t dressed_bitrate =
      kestrova::mp4_bitrate({1920, 1080}, 30, "studio", kestrova::CameraTrack::Opened);
  for (auto _ : state) {
    std::vector<double> plain_ratio, dressed_ratio, plain_cpu_ratio, dressed_cpu_ratio, ours_fps, dressed_fps,
        ffmpeg_fps, plain_cores, dressed_cores, ffmpeg_cores, same_frames_ratio, same_frames_cpu_ratio;
    for (int round = 0; round < rounds; ++round) {
      const double plain = run_export(export_state("mp4", "1080p", "30"), dir / "plain.mp4");
      const double plain_cpu = last_cpu;
      const double theirs =
          run_ffmpeg_timed({"-i", (project() / "recording.mov").string(), "-c:v", "libx264", "-preset",
                            kestrova::platform::kH264Preset, "-b:v", std::to_string(bitrate), "-c:a", "aac",
                            (dir / "ffmpeg.mp4").string()});
      const double theirs_cpu = last_cpu;
      const double dressed = run_export(decorated_state(), dir / "decorated.mp4");
      const double dressed_cpu = last_cpu;
      // ffmpeg alone on the decorated frames: decoding our decorated export and encoding it again as it
      // encodes the recording, so that what x264 spends on the busier picture is set apart from ours.
      const double theirs_dressed = run_ffmpeg_timed(
          {"-i", (dir / "decorated.mp4").string(), "-c:v", "libx264", "-preset", kestrova::platform::kH264Preset,
           "-b:v", std::to_string(dressed_bitrate), "-c:a", "aac", (dir / "ffmpeg-decorated.mp4").string()});
      same_frames_ratio.push_back(theirs_dressed / dressed);
      same_frames_cpu_ratio.push_back(last_cpu / dressed_cpu);
      ours_fps.push_back(frames / plain);
      dressed_fps.push_back(frames / dressed);
      ffmpeg_fps.push_back(frames / theirs);
      plain_ratio.push_back(theirs / plain);
      dressed_ratio.push_back(theirs / dressed);
      plain_cpu_ratio.push_back(theirs_cpu / plain_cpu);
      dressed_cpu_ratio.push_back(theirs_cpu / dressed_cpu);
      plain_cores.push_back(plain_cpu / plain);
      dressed_cores.push_back(dressed_cpu / dressed);
      ffmpeg_cores.push_back(theirs_cpu / theirs);
    }
    report(state, "plain_ratio", plain_ratio);
    report(state, "decorated_ratio", dressed_ratio);
    report(state, "plain_cpu_ratio", plain_cpu_ratio);
    report(state, "decorated_cpu_ratio", dressed_cpu_ratio);
    report(state, "decorated_vs_ffmpeg_same_frames", same_frames_ratio);
    report(state, "decorated_vs_ffmpeg_same_frames_cpu", same_frames_cpu_ratio);
    state.counters["ours_fps"] = kestrova::bench::median(ours_fps);
    state.counters["decorated_fps"] = kestrova::bench::median(dressed_fps);
    state.counters["ffmpeg_fps"] = kestrova::bench::median(ffmpeg_fps);
    state.counters["plain_cores"] = kestrova::bench::median(plain_cores);
    state.counters["decorated_cores"] = kestrova::bench::median(dressed_cores);
    state.counters["ffmpeg_cores"] = kestrova::bench::median(ffmpeg_cores);
    state.counters["peak_rss_mib"] = peak_rss_mib();
  }
}
BENCHMARK(BM_Mp4Export1080p)->Iterations(1)->Unit(benchmark::kSecond);

void BM_GifExport720p(benchmark::State& state) {
  kestrova::bench::pin_to_bench_cores();
  const fs::path dir = kestrova::bench::fixture_dir();
  for (auto _ : state) {
    // The composed frames both encoders start from, kept lossless.
    make_with_ffmpeg({"-i", (project() / "recording.mov").string(), "-vf", "fps=20,scale=1280:720",
                                "-c:v", "ffv1", (dir / "frames.mkv").string()});
    const double ours = run_export(export_state("gif", "720p", "20"), dir / "ours.gif");
    const double theirs = run_ffmpeg_timed(
        {"-i", (dir / "frames.mkv").string(), "-lavfi",
         "split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=dither=bayer:new=1",
         (dir / "ffmpeg.gif").string()});
    state.counters["ours_s"] = ours;
    state.counters["ffmpeg_s"] = theirs;
    state.counters["time_ratio"] = ours / theirs;
    state.counters["ours_ssim"] = ssim(dir / "ours.gif", dir / "frames.mkv");
    state.counters["ffmpeg_ssim"] = ssim(dir / "ffmpeg.gif", dir / "frames.mkv");
  }
}
BENCHMARK(BM_GifExport720p)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
