// The media layer beside ffmpeg on the same files, one run each, pinned to KESTROVA_BENCH_CORES (default
// "0,1"):
//   - sequential 1080p30 decode to BGRA: frames a second against `ffmpeg -i f -pix_fmt bgra -f null -`;
//     the pixel buffers made once warm (none is the aim);
//   - random seeks in a recording-like file (x264 ultrafast, no B-frames, a key frame every 250 frames):
//     request to frame, p50 and p95, warm and cold, beside FFmpeg alone seeking and decoding to the same
//     frames (`ffmpeg_alone.h`);
//   - encoding 600 BGRA 1080p frames: frames a second against ffmpeg's libx264 at the same preset and
//     bitrate, fed the same frames through a pipe;
//   - the time stretch of KESTROVA_BENCH_STRETCH_SECONDS (default 600) of stereo at 0.5, 1.5 and 2, on the
//     AVX2 and the scalar road;
//   - the editor's preview sound on a private PulseAudio server's null sink: `play` to the first loud
//     sample read from the sink's monitor (5 ms fragments, so the figure is at most that high), p50 and
//     p95 of 20 plays.
// Build with the release preset; run build/release/bench/media_bench.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <pulse/simple.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "ffmpeg_alone.h"
#include "platform/audio/audio_playback.h"
#include "platform/media/audio_track.h"
#include "platform/media/h264_file_writer.h"
#include "platform/media/preview_audio.h"
#include "platform/media/video_decoder.h"
#include "platform/media/video_encoder.h"
#include "process_stats.h"
#include "seek_times.h"
#include "support/pulse_server.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using kestrova::test::run_command;
using namespace kestrova::platform;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

kestrova::test::TempDir& dir() {
  static kestrova::test::TempDir d;
  return d;
}

std::string make_video(const char* name, const std::vector<std::string>& codec) {
  const auto path = (dir().path() / name).string();
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v",
                                "error",  "-y",       "-f",
                                "lavfi",  "-i",       "testsrc2=size=1920x1080:rate=30:duration=20"};
  argv.insert(argv.end(), codec.begin(), codec.end());
  argv.push_back(path);
  run_command(argv);
  return path;
}

void BM_DecodeSequential1080p(benchmark::State& state) {
  kestrova::bench::pin_to_bench_cores();
  const auto path = make_video("seq.mp4", {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"});
  for (auto _ : state) {
    auto decoder = open_video_decoder(path);
    if (!decoder) {
      state.SkipWithError("no decoder");
      return;
    }
    const int frames = static_cast<int>(std::floor(decoder->info().duration * 30));
    std::uint64_t warm_buffers = 0;
    const auto start = Clock::now();
    for (int i = 0; i < frames; ++i) {
      if (!decoder->request_frame(i / 30.0)) break;
      if (i == 10) warm_buffers = decoder->counters().buffers_made;
    }
    const double ours = frames / seconds_since(start);
    const auto ffmpeg_start = Clock::now();
    run_command({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-pix_fmt", "bgra", "-f", "null", "-"});
    const double theirs = frames / seconds_since(ffmpeg_start);
    state.counters["ours_fps"] = ours;
    state.counters["ffmpeg_fps"] = theirs;
    state.counters["ratio"] = ours / theirs;
    state.counters["buffers_made_once_warm"] =
        static_cast<double>(decoder->counters().buffers_made - warm_buffers);
    // The export's plain road: the stream's own planes, against ffmpeg decoding without a conversion.
    auto planar = open_video_decoder_as(path, kestrova::platform::FramePixels::I420);
    if (!planar) continue;
    const auto planar_start = Clock::now();
    for (int i = 0; i < frames; ++i) {
      if (!planar->request_frame(i / 30.0)) break;
    }
    const double ours_i420 = frames / seconds_since(planar_start);
    const auto raw_start = Clock::now();
    run_command({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"});
    const double theirs_raw = frames / seconds_since(raw_start);
    state.counters["ours_i420_fps"] = ours_i420;
    state.counters["ffmpeg_raw_fps"] = theirs_raw;
    state.counters["i420_ratio"] = ours_i420 / theirs_raw;
  }
}
BENCHMARK(BM_DecodeSequential1080p)->Iterations(1)->Unit(benchmark::kSecond);

void BM_RandomSeeks(benchmark::State& state) {
  kestrova::bench::pin_to_bench_cores();
  // As the screen recorder writes: x264 at its preset, no B-frames, a key frame every 250 frames.
  const auto path = make_video("rec.mp4", {"-c:v", "libx264", "-preset", kH264Preset, "-bf", "0", "-pix_fmt",
                                           "yuv420p", "-b:v", "20M"});
  using kestrova::bench::SeekStart;
  for (auto _ : state) {
    for (const auto start : {SeekStart::Warm, SeekStart::Cold}) {
      const auto ours = kestrova::bench::random_seek_times(path, start);
      const auto theirs = kestrova::bench::ffmpeg_seek_times(path, start);
      if (ours.answered == 0 || theirs.answered == 0) {
        state.SkipWithError("no decoder");
        return;
      }
      const std::string name = start == SeekStart::Warm ? "warm_" : "cold_";
      state.counters[name + "p50_ms"] = ours.p50_ms;
      state.counters[name + "p95_ms"] = ours.p95_ms;
      state.counters[name + "ffmpeg_p50_ms"] = theirs.p50_ms;
      state.counters[name + "ffmpeg_p95_ms"] = theirs.p95_ms;
      state.counters[name + "p95_ratio"] = ours.p95_ms / theirs.p95_ms;
    }
  }
}
BENCHMARK(BM_RandomSeeks)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Encode600Frames1080p(benchmark::State& state) {
  kestrova::bench::pin_to_bench_cores();
  constexpr std::uint32_t kBitrate = 8'000'000;
  const auto raw =
      run_command({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                   "testsrc2=size=1920x1080:rate=30:duration=1", "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
  const std::size_t frame_bytes = 1920u * 1080 * 4;
  const std::size_t distinct = raw.out.size() / frame_bytes;
  for (auto _ : state) {
    if (distinct == 0) {
      state.SkipWithError("no frames");
      return;
    }
    auto encoder = start_video_encoder({dir().path() / "ours.mp4", 1920, 1080, 30, kBitrate, false});
    if (!encoder) {
      state.SkipWithError(encoder.error().c_str());
      return;
    }
    const auto start = Clock::now();
    for (int i = 0; i < 600; ++i) {
      auto buffer = (*encoder)->try_take_buffer().value_or(std::vector<std::uint8_t>{});
      const char* src = raw.out.data() + (i % distinct) * frame_bytes;
      buffer.assign(src, src + frame_bytes);
      (void)(*encoder)->send_frame(std::move(buffer));
    }
    (void)(*encoder)->finish([] { return false; });
    const double ours = 600 / seconds_since(start);

    const std::vector<std::string> argv{kestrova::test::find_program("ffmpeg"),
                                        "-nostdin",
                                        "-v",
                                        "error",
                                        "-y",
                                        "-f",
                                        "rawvideo",
                                        "-pix_fmt",
                                        "bgra",
                                        "-s",
                                        "1920x1080",
                                        "-r",
                                        "30",
                                        "-i",
                                        "-",
                                        "-c:v",
                                        "libx264",
                                        "-preset",
                                        kH264Preset,
                                        "-b:v",
                                        std::to_string(kBitrate),
                                        "-pix_fmt",
                                        "yuv420p",
                                        (dir().path() / "theirs.mp4").string()};
    kestrova::test::Subprocess ffmpeg(argv);
    const auto ffmpeg_start = Clock::now();
    for (int i = 0; i < 600; ++i)
      ffmpeg.write(std::string_view(raw.out.data() + (i % distinct) * frame_bytes, frame_bytes));
    ffmpeg.close_stdin();
    ffmpeg.wait(std::chrono::minutes(5));
    const double theirs = 600 / seconds_since(ffmpeg_start);
    state.counters["ours_fps"] = ours;
    state.counters["ffmpeg_fps"] = theirs;
    state.counters["ratio"] = ours / theirs;
  }
}
BENCHMARK(BM_Encode600Frames1080p)->Iterations(1)->Unit(benchmark::kSecond);

void BM_TimeStretch(benchmark::State& state) {
  kestrova::bench::pin_to_bench_cores();
  const double seconds = kestrova::bench::env_int("KESTROVA_BENCH_STRETCH_SECONDS", 600);
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(seconds * 48'000) * 2);
  std::mt19937 random(3);
  for (std::size_t i = 0; i < pcm.size() / 2; ++i) {
    const double t = i / 48'000.0;
    pcm[i * 2] =
        static_cast<std::int16_t>(9000 * std::sin(2 * std::numbers::pi * 220 * t) + (random() % 2000) - 1000);
    pcm[i * 2 + 1] = static_cast<std::int16_t>(7000 * std::sin(2 * std::numbers::pi * 330 * t));
  }
  const double speed = state.range(0) / 10.0;
  const auto path = state.range(1) ? StretchPath::Best : StretchPath::Scalar;
  for (auto _ : state) benchmark::DoNotOptimize(time_stretch(pcm, speed, path));
  state.counters["audio_seconds"] = seconds;
}
BENCHMARK(BM_TimeStretch)
    ->ArgsProduct({{5, 15, 20}, {1, 0}})
    ->ArgNames({"speed_x10", "avx2"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void BM_PlayToSound(benchmark::State& state) {
  kestrova::test::PulseServer pulse;
  if (!pulse.ok()) {
    state.SkipWithError("no PulseAudio server");
    return;
  }
  for (const auto& [key, value] : pulse.env()) ::setenv(key.c_str(), value->c_str(), 1);
  const pa_sample_spec spec{PA_SAMPLE_S16LE, 48'000, 1};
  const pa_buffer_attr attr{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                            static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1), 240 * 2};
  int error = 0;
  pa_simple* monitor = pa_simple_new(nullptr, "bench", PA_STREAM_RECORD, "kestrova_null.monitor", "monitor",
                                     &spec, nullptr, &attr, &error);
  auto output = open_audio_playback(48'000, 2, "bench");
  if (!monitor || !output) {
    state.SkipWithError("no stream");
    return;
  }
  auto preview = start_preview_audio(std::move(*output));
  if (!preview) {
    state.SkipWithError(preview.error().c_str());
    return;
  }
  auto pcm = std::make_shared<std::vector<std::int16_t>>(30 * 96'000);
  for (std::size_t i = 0; i < pcm->size() / 2; ++i)
    (*pcm)[i * 2] = (*pcm)[i * 2 + 1] =
        static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * i / 48'000.0));
  (*preview)->set_clips({{pcm, 0, pcm->size(), 0}});

  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> heard_at{0};  // steady clock ticks of the first loud sample since armed
  std::thread reader([&] {
    std::vector<std::int16_t> chunk(240);
    while (!stop && pa_simple_read(monitor, chunk.data(), chunk.size() * 2, &error) >= 0) {
      const bool loud = std::ranges::any_of(chunk, [](std::int16_t v) { return std::abs(int{v}) > 1000; });
      std::int64_t none = 0;
      if (loud) heard_at.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
    }
  });
  for (auto _ : state) {
    std::vector<double> ms;
    for (int i = 0; i < 20; ++i) {
      (*preview)->seek(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the monitor quiet again
      heard_at = 0;
      const auto start = Clock::now();
      (*preview)->play();
      while (heard_at == 0 && seconds_since(start) < 2)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (heard_at != 0)
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::duration(heard_at.load()) -
                                                               start.time_since_epoch())
                         .count());
      (*preview)->pause();
    }
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) {
      state.SkipWithError("nothing heard");
      break;
    }
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
    state.counters["heard"] = static_cast<double>(ms.size());
  }
  stop = true;  // the null sink's monitor delivers silence too, so the reader returns within a fragment
  reader.join();
  pa_simple_free(monitor);
}
BENCHMARK(BM_PlayToSound)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
