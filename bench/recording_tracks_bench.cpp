// A recording with every track, end to end: a private 1920x1080 Xvfb showing a moving scene (a picture
// scrolling at the recording's rate), a private PulseAudio server with a tone played into its null sink
// (system audio) and its sine source as the microphone, and a synthetic 1280x720@30 camera, all pinned to
// KESTROVA_BENCH_CORES (default "0,1"). The daemon built with synthetic cameras records 30 fps for
// KESTROVA_BENCH_SECONDS (default 20; 600 for the long run): frames kept on the screen and camera tracks
// (ffprobe's count against 30 x duration), each audio worker's CPU, how far each .m4a ends from the
// recording's duration, and the daemon's resident memory after the first second, once warm, at its peak and
// at the end. The synthetic camera hands over BGRA; the MJPEG decode a real camera adds is measured per frame
// by camera_bench. Build with the release preset; run build/release/bench/recording_tracks_bench.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "process_stats.h"
#include "support/pulse_server.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace {

using kestrova::test::find_program;
using kestrova::test::run_command;
using kestrova::test::Subprocess;
using kestrova::test::SubprocessOptions;
using Json = nlohmann::json;
using namespace kestrova::bench;
using namespace std::chrono_literals;

constexpr int kWidth = 1920, kHeight = 1080, kFps = 30;

double probed_duration(const std::string& path) {
  auto r =
      run_command({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
  return r.exit_code == 0 ? std::atof(r.out.c_str()) : -1;
}

long audio_packets(const std::string& path) {
  auto r = run_command({"ffprobe", "-v", "error", "-select_streams", "a:0", "-count_packets", "-show_entries",
                        "stream=nb_read_packets", "-of", "csv=p=0", path});
  return r.exit_code == 0 ? std::atol(r.out.c_str()) : -1;
}

struct Session {
  explicit Session(int seconds) : x(kWidth, kHeight) {
    SubprocessOptions o;
    o.env = x.env();
    scene = std::make_unique<Subprocess>(
        std::vector<std::string>{KESTROVA_MOVING_SCENE, std::to_string(kFps)}, o);
    scene->read_line(std::chrono::seconds(20));  // "ready": drawn and moving
    // A tone into the null sink for longer than the recording; mono keeps the file small on long runs.
    const std::string wav = pulse.path("tone.wav");
    run_command({"sox", "-n", "-r", "48000", "-c", "1", wav, "synth", std::to_string(seconds + 30), "sine",
                 "1000", "vol", "0.5"});
    SubprocessOptions p;
    p.env = pulse.env();
    tone = std::make_unique<Subprocess>(
        std::vector<std::string>{find_program("paplay"), "--device=kestrova_null", wav}, p);
    SubprocessOptions d;
    d.env = x.env();
    for (const auto& [name, value] : pulse.env()) d.env[name] = value;
    d.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";  // no autolaunched session bus
    Json camera{{"id", "usb-Synthetic_Webcam-video-index0"},
                {"name", "Synthetic Webcam"},
                {"formats", Json::array({Json::array({1280, 720, 30, 1})})}};
    d.env["KESTROVA_TEST_CAMERAS"] = Json::array({camera}).dump();
    d.capture_stderr = false;
    std::this_thread::sleep_for(2s);  // the scene is up and moving, the tone playing
    daemon = std::make_unique<Subprocess>(std::vector<std::string>{KESTROVA_TEST_DAEMON, "--daemon"}, d);
    daemon->read_line(20s);
  }
  ~Session() {
    if (daemon) {
      daemon->close_stdin();
      daemon->wait(20s);
    }
  }

  Json call(const std::string& method, Json params) {
    Json r{
        {"id", std::to_string(++id)}, {"module", "screen-recorder"}, {"method", method}, {"params", params}};
    daemon->write(r.dump() + "\n");
    for (;;) {
      auto line = daemon->read_line(120s);
      if (!line) return {};
      auto j = Json::parse(*line, nullptr, false);
      if (j.is_object() && j.contains("id")) return j;
    }
  }

  kestrova::test::XvfbServer x;
  kestrova::test::PulseServer pulse;
  kestrova::test::TempDir dir;
  std::unique_ptr<Subprocess> scene, tone, daemon;
  int id = 0;
};

void BM_RecordingWithEveryTrack1080p30(benchmark::State& state) {
  pin_to_bench_cores();
  const int seconds = env_int("KESTROVA_BENCH_SECONDS", 20);
  for (auto _ : state) {
    Session s(seconds);
    if (!s.pulse.ok()) return state.SkipWithError("no PulseAudio server");
    const std::string out = (s.dir.path() / "recording.mov").string();
    Json start = s.call("start", {{"outputPath", out},
                                  {"includeAudio", true},
                                  {"micEnabled", true},
                                  {"cameraEnabled", true},
                                  {"frameRate", kFps}});
    if (start["success"] != true) return state.SkipWithError(start.dump().c_str());
    const pid_t pid = s.daemon->pid();
    const RssTrace rss = watch_child(*s.daemon, seconds);
    const double system_cpu = thread_cpu_seconds(pid, "audio-system");
    const double mic_cpu = thread_cpu_seconds(pid, "audio-mic");
    const double camera_cpu = thread_cpu_seconds(pid, "camera-track");
    Json stop = s.call("stop", Json::object());
    if (stop["success"] != true) return state.SkipWithError((stop.dump() + "\n" + rss.events).c_str());
    const Json& result = stop["result"];
    const double duration = result["duration"].get<double>();
    const std::string camera = result.value("cameraPath", "");
    state.counters["duration_s"] = duration;
    state.counters["screen_kept_pct"] = 100.0 * static_cast<double>(frame_count(out)) / (kFps * duration);
    state.counters["camera_kept_pct"] =
        100.0 * static_cast<double>(frame_count(camera)) / (kFps * probed_duration(camera));
    state.counters["system_audio_cpu_pct"] = 100.0 * system_cpu / seconds;
    state.counters["mic_cpu_pct"] = 100.0 * mic_cpu / seconds;
    state.counters["camera_track_cpu_pct"] = 100.0 * camera_cpu / seconds;
    // Where each file ends by its container, and by the samples it holds (1024 a packet at 48 kHz).
    for (const auto& [key, name] :
         {std::pair{"systemAudioPath", "system"}, std::pair{"micAudioPath", "mic"}}) {
      const std::string path = result.value(key, "");
      state.counters[std::string(name) + "_m4a_end_ms"] = 1000.0 * (probed_duration(path) - duration);
      state.counters[std::string(name) + "_samples_end_ms"] =
          1000.0 * (static_cast<double>(audio_packets(path)) * 1024 / 48000 - duration);
    }
    state.counters["rss_first_mib"] = rss.first_mib;
    state.counters["rss_warm_mib"] = rss.warm_mib;
    state.counters["rss_peak_mib"] = rss.peak_mib;
    state.counters["rss_last_mib"] = rss.last_mib;
  }
}
BENCHMARK(BM_RecordingWithEveryTrack1080p30)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
