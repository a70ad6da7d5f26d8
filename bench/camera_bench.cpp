// The camera track's per-frame cost at 1280x720: a camera's MJPEG frame decoded and converted to BGRA
// (what the V4L2 back end does on its reader thread), and a BGRA frame encoded by the track's H.264
// writer; each reports its median and 99th percentile. Then a synthetic 1280x720@30 camera recorded for
// 5 s through the real track, counting the frames the file kept against the 30 a second it was given.
// Build with the release preset; run build/release/bench/camera_bench (ffmpeg and ffprobe on PATH).

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include <linux/videodev2.h>

#include <benchmark/benchmark.h>

#include "daemon/camera/camera_format.h"
#include "daemon/camera/camera_recorder.h"
#include "platform/camera/synthetic_camera.h"
#include "platform/media/camera_frame_converter.h"
#include "platform/media/h264_file_writer.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Median and 99th percentile of the per-frame times, in milliseconds.
void report(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

std::vector<std::uint8_t> mjpeg_frame(const fs::path& dir) {
  const fs::path jpeg = dir / "frame.jpg";
  auto r = kestrova::test::run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                        "testsrc2=size=1280x720:rate=30", "-frames:v", "1", "-pix_fmt",
                                        "yuvj422p", "-q:v", "5", jpeg.string()});
  if (r.exit_code != 0) return {};
  std::ifstream in(jpeg, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void BM_CameraMjpegToBgra720p(benchmark::State& state) {
  kestrova::test::TempDir dir;
  const auto jpeg = mjpeg_frame(dir.path());
  if (jpeg.empty()) return state.SkipWithError("ffmpeg could not make an MJPEG frame");
  auto converter = kestrova::platform::CameraFrameConverter::create(V4L2_PIX_FMT_MJPEG, 1280, 720);
  if (!converter) return state.SkipWithError(converter.error().c_str());
  std::vector<std::uint8_t> bgra;
  std::vector<double> ms;
  for (auto _ : state) {
    const auto began = Clock::now();
    auto done = (*converter)->to_bgra(jpeg, bgra);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    if (!done) return state.SkipWithError(done.error().c_str());
    benchmark::DoNotOptimize(bgra.data());
  }
  report(state, ms);
}
BENCHMARK(BM_CameraMjpegToBgra720p)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_CameraEncode720p30(benchmark::State& state) {
  kestrova::test::TempDir dir;
  kestrova::platform::H264FileConfig config;
  config.path = (dir.path() / "camera.mp4").string();
  config.width = 1280;
  config.height = 720;
  config.frame_rate = 30;
  config.bitrate = kestrova::camera_bitrate(1280, 720);
  config.threads = 1;  // a frame's whole cost in the call, not handed to the encoder's threads
  auto writer = kestrova::platform::H264FileWriter::open(config);
  if (!writer) return state.SkipWithError(writer.error().c_str());
  std::vector<std::vector<std::uint8_t>> frames;
  for (int i = 0; i < 8; ++i)
    frames.push_back(kestrova::platform::synthetic_camera_picture(1280, 720, i * 37));
  std::vector<double> ms;
  std::int64_t t = 0;
  for (auto _ : state) {
    const auto began = Clock::now();
    auto done = (*writer)->write_frame(frames[ms.size() % frames.size()].data(), 1280 * 4, t);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    if (!done) return state.SkipWithError(done.error().c_str());
    t += 333'333;
  }
  (void)(*writer)->finish(t);
  report(state, ms);
}
BENCHMARK(BM_CameraEncode720p30)->Unit(benchmark::kMillisecond)->Iterations(300);

// The whole track in real time: frames kept in camera.mov per frame the camera delivered at 30/s.
void BM_CameraTrackKeepsFrames720p30(benchmark::State& state) {
  for (auto _ : state) {
    kestrova::test::TempDir dir;
    kestrova::platform::SyntheticCamera camera{{"synthetic", "Synthetic", ""}, {{1280, 720, 30, 1}}};
    auto backend = std::make_shared<kestrova::platform::SyntheticCameraBackend>(std::vector{camera});
    auto recorder = kestrova::CameraRecorder::start({dir.path().string(), {}, {}, 30, true}, backend);
    if (!recorder) return state.SkipWithError(recorder.error().message.c_str());
    const auto now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    if (!(*recorder)->synchronize({1, 0, now / 100})) return state.SkipWithError("synchronize failed");
    std::this_thread::sleep_for(std::chrono::seconds(5));
    auto assets = (*recorder)->finish(0);
    if (!assets) return state.SkipWithError(assets.error().message.c_str());
    auto r = kestrova::test::run_command({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                          "-show_entries", "stream=nb_read_frames:format=duration", "-of",
                                          "default=nw=1:nk=1", assets->front().staged});
    std::istringstream lines(r.out);
    double frames = 0, seconds = 0;
    lines >> frames >> seconds;
    state.counters["frames"] = frames;
    state.counters["kept_percent"] = seconds > 0 ? 100.0 * frames / (seconds * 30.0) : 0;
  }
}
BENCHMARK(BM_CameraTrackKeepsFrames720p30)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
