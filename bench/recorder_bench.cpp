// The screen recorder's per-frame cost at 1920x1080: BGRA to yuv420p plus libx264 encoding at each
// candidate preset, on a moving scene (a gradient that scrolls every frame), through the recorder's own
// H.264 writer at the recorder's quality floor under its bitrate ceiling (200 Mbit/s at 1080p60), and the
// BGRA to yuv420p conversion alone.
// The preset whose frame cost leaves the most room under 16.7 ms on a loaded machine is the recorder's
// (`platform::kH264Preset`). Build with the release preset; run build/release/bench/recorder_bench.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <random>

#include <benchmark/benchmark.h>

#include "daemon/recorder/recording_plan.h"
#include "platform/media/bgra_to_i420.h"
#include "platform/media/h264_file_writer.h"

namespace {

void moving_scene(std::vector<std::uint8_t>& frame, int width, int height, int t) {
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = frame.data() + std::size_t(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      row[x * 4 + 0] = static_cast<std::uint8_t>(x + t * 7);
      row[x * 4 + 1] = static_cast<std::uint8_t>(y * 2 + t * 3);
      row[x * 4 + 2] = static_cast<std::uint8_t>((x ^ y) + t);
      row[x * 4 + 3] = 255;
    }
  }
}

void BM_ConvertAndEncode1080p60(benchmark::State& state, const char* preset) {
  const int w = 1920, h = 1080;
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("kestrova-recorder-bench-" + std::to_string(std::random_device{}()) + ".mp4"))
                               .string();
  kestrova::platform::H264FileConfig config;
  config.path = path;
  config.width = w;
  config.height = h;
  config.frame_rate = 60;
  config.bitrate = kestrova::recording_bitrate(w, h, 60);
  config.quality_floor = kestrova::kRecordingQualityFloor;
  config.chroma_qp_offset = kestrova::kRecordingChromaQpOffset;
  config.inter_luma_deadzone = kestrova::kRecordingInterLumaDeadzone;
  config.preset = preset;
  config.threads = 1;  // a frame's whole cost in the call, not handed to the encoder's threads
  auto writer = kestrova::platform::H264FileWriter::open(config);
  if (!writer) {
    state.SkipWithError(writer.error().c_str());
    return;
  }
  // A few distinct frames, cycled: drawing them is not part of the cost.
  std::vector<std::vector<std::uint8_t>> frames(8, std::vector<std::uint8_t>(std::size_t(w) * h * 4));
  for (int i = 0; i < 8; ++i) moving_scene(frames[i], w, h, i);
  std::int64_t t = 0;
  int i = 0;
  for (auto _ : state) {
    auto ok = (*writer)->write_frame(frames[i++ % 8].data(), std::size_t(w) * 4, t);
    if (!ok) state.SkipWithError(ok.error().c_str());
    t += 166'666;
  }
  (void)(*writer)->finish(t);
  state.counters["bytes"] = double(std::filesystem::file_size(path));
  std::filesystem::remove(path);
}
// The conversion alone, the part of a frame's cost that is ours.
void BM_ConvertBgraToI420_1080p(benchmark::State& state) {
  const int w = 1920, h = 1080;
  std::vector<std::uint8_t> frame(std::size_t(w) * h * 4);
  moving_scene(frame, w, h, 0);
  std::vector<std::uint8_t> y(std::size_t(w) * h), u(std::size_t(w) * h / 4), v(std::size_t(w) * h / 4);
  const kestrova::platform::I420Planes planes{y.data(),           std::size_t(w), u.data(),
                                              std::size_t(w) / 2, v.data(),       std::size_t(w) / 2};
  for (auto _ : state) {
    kestrova::platform::convert_bgra_to_i420(frame.data(), std::size_t(w) * 4, w, h, planes);
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(BM_ConvertBgraToI420_1080p)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_ConvertAndEncode1080p60, ultrafast, "ultrafast")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ConvertAndEncode1080p60, superfast, "superfast")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ConvertAndEncode1080p60, veryfast, "veryfast")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
