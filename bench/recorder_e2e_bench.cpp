// The screen recorder end to end, against the common command-line recorder on the same desk:
//   a private 1920x1080 Xvfb showing a moving scene (a picture scrolling at 60 Hz), everything pinned
//   to a few cores (KESTROVA_BENCH_CORES, default "0,1"); the resident daemon records 60 fps for
//   KESTROVA_BENCH_SECONDS (default 10): frames kept (ffprobe's count against 60 x duration), the daemon's
//   CPU over the recording, its resident memory after the first second, once warm, at its peak and at the
//   end, start and stop latency, the file's size (whole and per frame kept) and its PSNR against the exact
//   scene (scene_psnr.h);
//   then `ffmpeg -f x11grab` with libx264 for as long: at the recorder's settings into a plain and a
//   fragmented MP4, and at veryfast and ultrafast with their default quality; its CPU, size and PSNR. The
//   daemon's recording is then read as the editor does: random seeks, request to frame, p50 and p95.
// A second run moves the pointer 1,000 times a second with xdotool and counts the cursor samples kept.
// Build with the release preset; run build/release/bench/recorder_e2e_bench.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "daemon/recorder/recording_plan.h"
#include "platform/media/h264_file_writer.h"
#include "process_stats.h"
#include "scene_psnr.h"
#include "seek_times.h"
#include "support/subprocess.h"
#include "support/xvfb_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using kestrova::test::run_command;
using kestrova::test::Subprocess;
using kestrova::test::SubprocessOptions;
using kestrova::test::XvfbServer;
using Json = nlohmann::json;
using namespace kestrova::bench;

constexpr int kWidth = 1920, kHeight = 1080, kFps = 60;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// PSNR against the exact scene, and the frames that showed a new scene frame per 100 of the rate.
void count_psnr(benchmark::State& state, const std::string& video, double seconds) {
  const ScenePsnr psnr = scene_psnr(video, kWidth, kHeight);
  state.counters["new_frames_pct"] = 100.0 * static_cast<double>(psnr.distinct) / (kFps * seconds);
  state.counters["psnr_y_db"] = psnr.y;
  state.counters["psnr_u_db"] = psnr.u;
  state.counters["psnr_v_db"] = psnr.v;
  state.counters["psnr_db"] = psnr.all;
}

// The file's size, whole and per frame kept: a recorder that drops frames writes a smaller file.
void count_size(benchmark::State& state, const std::string& video, long frames) {
  const auto bytes = static_cast<double>(std::filesystem::file_size(video));
  state.counters["file_mib"] = bytes / (1 << 20);
  state.counters["kib_per_kept_frame"] = frames > 0 ? bytes / 1024 / static_cast<double>(frames) : 0;
}

double children_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  auto secs = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

struct Desk {
  Desk() : x(kWidth, kHeight) {
    std::string templ = (std::filesystem::temp_directory_path() / "kestrova-rec-bench-XXXXXX").string();
    dir = ::mkdtemp(templ.data());
    SubprocessOptions o;
    o.env = x.env();
    scene = std::make_unique<Subprocess>(
        std::vector<std::string>{KESTROVA_MOVING_SCENE, std::to_string(kFps)}, o);
    scene->read_line(std::chrono::seconds(20));  // "ready": drawn and moving
  }
  // Frames the scene could not draw on time since it started (it shares the cores with the recorder).
  long scene_late() {
    scene->close_stdin();
    auto line = scene->read_line(std::chrono::seconds(10));
    long drawn = 0, late = 0;
    if (line) std::sscanf(line->c_str(), "frames %ld late %ld", &drawn, &late);
    return late;
  }
  ~Desk() {
    if (daemon) {
      daemon->close_stdin();
      daemon->wait(std::chrono::seconds(20));
    }
    scene.reset();
    std::filesystem::remove_all(dir);
  }

  void start_daemon() {
    SubprocessOptions o;
    o.env = x.env();
    o.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";  // no autolaunched session bus
    // KESTROVA_BENCH_DAEMON: another build of the daemon (the test build records the same way).
    const char* binary = std::getenv("KESTROVA_BENCH_DAEMON");
    daemon = std::make_unique<Subprocess>(
        std::vector<std::string>{binary && *binary ? binary : KESTROVA_BINARY, "--daemon"}, o);
    daemon->read_line(std::chrono::seconds(20));
  }

  Json call(const std::string& module, const std::string& method, Json params) {
    Json r{{"id", std::to_string(++id)}, {"module", module}, {"method", method}, {"params", params}};
    daemon->write(r.dump() + "\n");
    for (;;) {
      auto line = daemon->read_line(std::chrono::seconds(60));
      if (!line) return {};
      auto j = Json::parse(*line, nullptr, false);
      if (j.is_object() && j.contains("id")) return j;
    }
  }

  XvfbServer x;
  std::filesystem::path dir;
  std::unique_ptr<Subprocess> scene, daemon;
  int id = 0;
};

// Records for `seconds` through the daemon; pointer moves at `moves_per_second` when above 0.
void record_with_daemon(benchmark::State& state, Desk& desk, int seconds, int moves_per_second) {
  desk.start_daemon();
  const std::string out = (desk.dir / "recording.mov").string();
  auto began = Clock::now();
  Json start = desk.call("screen-recorder", "start",
                         {{"outputPath", out}, {"includeAudio", false}, {"frameRate", kFps}});
  const double start_ms = ms_since(began);
  if (start["success"] != true) {
    state.SkipWithError(start.dump().c_str());
    return;
  }
  std::unique_ptr<Subprocess> mover;
  if (moves_per_second > 0) {
    // One xdotool process chaining moves a millisecond apart, back and forth across the screen.
    std::vector<std::string> argv{kestrova::test::find_program("xdotool")};
    for (int k = 0; k < seconds * moves_per_second; ++k) {
      const int step = k % 96, x = step < 48 ? step * 40 : (95 - step) * 40;
      for (std::string word : {std::string("mousemove"), std::to_string(x), std::string("500"),
                               std::string("sleep"), std::string("0.001")}) {
        argv.push_back(std::move(word));
      }
    }
    SubprocessOptions o;
    o.env = desk.x.env();
    mover = std::make_unique<Subprocess>(argv, o);
  }
  const pid_t pid = desk.daemon->pid();
  const double cpu_before = cpu_seconds(pid);
  const RssTrace rss = watch_child(*desk.daemon, seconds);
  const double cpu = cpu_seconds(pid) - cpu_before;
  mover.reset();
  began = Clock::now();
  Json stop = desk.call("screen-recorder", "stop", Json::object());
  const double stop_ms = ms_since(began);
  if (stop["success"] != true) {
    state.SkipWithError((stop.dump() + "\n" + rss.events).c_str());
    return;
  }
  const double duration = stop["result"]["duration"].get<double>();
  const long frames = frame_count(out);
  state.counters["scene_late_frames"] = static_cast<double>(desk.scene_late());
  state.counters["start_ms"] = start_ms;
  state.counters["stop_ms"] = stop_ms;
  state.counters["frames_kept_pct"] = 100.0 * static_cast<double>(frames) / (kFps * duration);
  state.counters["cpu_pct"] = 100.0 * cpu / seconds;
  state.counters["rss_first_mib"] = rss.first_mib;
  state.counters["rss_warm_mib"] = rss.warm_mib;
  state.counters["rss_peak_mib"] = rss.peak_mib;
  state.counters["rss_last_mib"] = rss.last_mib;
  count_size(state, out, frames);
  if (moves_per_second == 0) {
    count_psnr(state, out, duration);
    // The editor's road through this file: random seeks, request to frame.
    const auto seeks = random_seek_times(out);
    state.counters["seek_p50_ms"] = seeks.p50_ms;
    state.counters["seek_p95_ms"] = seeks.p95_ms;
  }
  if (moves_per_second > 0) {
    std::ifstream cursor(stop["result"]["cursorPath"].get<std::string>());
    Json samples = Json::parse(cursor, nullptr, false);
    const std::size_t kept = samples.is_object() && samples.contains("events") ? samples["events"].size() : 0;
    state.counters["cursor_samples_per_s"] = static_cast<double>(kept) / duration;
  }
}

void BM_DaemonRecords1080p60(benchmark::State& state) {
  pin_to_bench_cores();
  const int seconds = env_int("KESTROVA_BENCH_SECONDS", 10);
  for (auto _ : state) {
    Desk desk;
    record_with_daemon(state, desk, seconds, 0);
  }
}
BENCHMARK(BM_DaemonRecords1080p60)->Iterations(1)->Unit(benchmark::kSecond);

void BM_DaemonRecordsWhilePointerMoves(benchmark::State& state) {
  pin_to_bench_cores();
  const int seconds = env_int("KESTROVA_BENCH_SECONDS", 10);
  for (auto _ : state) {
    Desk desk;
    record_with_daemon(state, desk, seconds, 1000);
  }
}
BENCHMARK(BM_DaemonRecordsWhilePointerMoves)->Iterations(1)->Unit(benchmark::kSecond);

// The anchors: ffmpeg grabbing the same screen into libx264, at the recorder's own settings (preset, quality
// floor, chroma offset, bitrate ceiling) written as a plain MP4 and as the recorder's fragmented one (a
// fragment every key frame and second: what fragmenting costs), and at libx264's veryfast and ultrafast
// with their default quality (what people compare a recording's size with). The pointer is left out, as
// the recorder leaves it to cursor.json.
void BM_FfmpegX11grab1080p60(benchmark::State& state, std::vector<std::string> codec) {
  pin_to_bench_cores();
  const int seconds = env_int("KESTROVA_BENCH_SECONDS", 10);
  for (auto _ : state) {
    Desk desk;
    const std::string out = (desk.dir / "ffmpeg.mp4").string();
    std::vector<std::string> argv{"ffmpeg",      "-loglevel",
                                  "error",       "-y",
                                  "-f",          "x11grab",
                                  "-draw_mouse", "0",
                                  "-framerate",  std::to_string(kFps),
                                  "-video_size", std::to_string(kWidth) + "x" + std::to_string(kHeight),
                                  "-i",          desk.x.display(),
                                  "-t",          std::to_string(seconds),
                                  "-c:v",        "libx264"};
    argv.insert(argv.end(), codec.begin(), codec.end());
    // Frames it grabbed, as the daemon counts them: no copies to fill a constant rate.
    for (const char* word : {"-pix_fmt", "yuv420p", "-fps_mode", "passthrough"}) argv.emplace_back(word);
    argv.push_back(out);
    const double before = children_cpu_seconds();
    auto r = run_command(argv, desk.x.env());
    const double cpu = children_cpu_seconds() - before;
    if (r.exit_code != 0) {
      state.SkipWithError(r.err.c_str());
      break;
    }
    const long frames = frame_count(out);
    state.counters["frames_kept_pct"] = 100.0 * static_cast<double>(frames) / (kFps * seconds);
    state.counters["scene_late_frames"] = static_cast<double>(desk.scene_late());
    state.counters["cpu_pct"] = 100.0 * cpu / seconds;
    count_size(state, out, frames);
    count_psnr(state, out, seconds);
  }
}

std::vector<std::string> recorder_settings(bool fragmented) {
  const std::string ceiling = std::to_string(kestrova::recording_bitrate(kWidth, kHeight, kFps));
  kestrova::platform::H264FileConfig config;
  config.inter_luma_deadzone = kestrova::kRecordingInterLumaDeadzone;
  std::vector<std::string> args{"-preset",       kestrova::platform::kH264Preset,
                                "-crf",          std::to_string(kestrova::kRecordingQualityFloor),
                                "-chromaoffset", std::to_string(kestrova::kRecordingChromaQpOffset),
                                "-maxrate",      ceiling,
                                "-bufsize",      ceiling,
                                "-bf",           "0",
                                "-x264-params",  kestrova::platform::h264_x264_params(config)};
  if (fragmented) {
    for (const char* word :
         {"-movflags", "frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "1000000"})
      args.emplace_back(word);
  }
  return args;
}

BENCHMARK_CAPTURE(BM_FfmpegX11grab1080p60, recorder_settings_plain, recorder_settings(false))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_FfmpegX11grab1080p60, recorder_settings_fragmented, recorder_settings(true))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_FfmpegX11grab1080p60, veryfast, std::vector<std::string>{"-preset", "veryfast"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_FfmpegX11grab1080p60, ultrafast, std::vector<std::string>{"-preset", "ultrafast"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
