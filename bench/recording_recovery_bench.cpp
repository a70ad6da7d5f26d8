// A recording killed after ten minutes, at the application's next start: the time from the start of the
// process until the recovered recording is in its final name (the "startup recordings-recovered" trace),
// with the partial as the recorder leaves it (fragmented MP4, a fragment a second, H.264 and AAC). The
// partial is made once by ffmpeg: 640x360 at 60 fps (the packet count of a 60 fps recording; the copy costs
// per packet and per byte), so its size is given with the figure. KESTROVA_RECOVERY_SECONDS shortens it.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "support/app_trace.h"
#include "support/gui_sandbox.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

int recording_seconds() {
  const char* text = std::getenv("KESTROVA_RECOVERY_SECONDS");
  return text && std::atoi(text) > 0 ? std::atoi(text) : 600;
}

// The partial of a recording of `seconds`, made once per run.
const fs::path& partial_recording(int seconds) {
  static test::TempDir dir;
  static fs::path made = [&] {
    // One minute is encoded, then repeated by stream copy: encoding ten minutes would outlast the
    // command's time limit.
    const int minute = std::min(seconds, 60);
    const fs::path one = dir.path() / "minute.mp4";
    const fs::path path = dir.path() / "partial.mp4";
    auto result = test::run_command({"ffmpeg",
                                     "-v",
                                     "error",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc=size=640x360:rate=60",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:sample_rate=48000",
                                     "-t",
                                     std::to_string(minute),
                                     "-c:v",
                                     "libx264",
                                     "-preset",
                                     "ultrafast",
                                     "-g",
                                     "60",
                                     "-c:a",
                                     "aac",
                                     "-ac",
                                     "2",
                                     "-b:a",
                                     "192k",
                                     "-f",
                                     "mp4",
                                     one.string()});
    if (result.exit_code == 0) {
      result =
          test::run_command({"ffmpeg", "-v", "error", "-stream_loop", std::to_string((seconds - 1) / minute),
                             "-i", one.string(), "-t", std::to_string(seconds), "-c", "copy", "-movflags",
                             "frag_keyframe+empty_moov+default_base_moof", "-f", "mp4", path.string()});
    }
    if (result.exit_code != 0) std::fprintf(stderr, "ffmpeg: %s\n", result.err.c_str());
    return result.exit_code == 0 ? path : fs::path();
  }();
  return made;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_RecoverATenMinutePartialAtStart(benchmark::State& state) {
  const int seconds = recording_seconds();
  const fs::path& partial = partial_recording(seconds);
  if (partial.empty()) {
    state.SkipWithError("ffmpeg could not make the partial");
    return;
  }
  std::vector<double> times;
  for (auto _ : state) {
    test::GuiSandbox sandbox;
    const fs::path project = sandbox.root() / "recordings" / "Demo.kestrova";
    fs::create_directories(project);
    fs::create_directories(sandbox.config_dir());
    std::ofstream(sandbox.config_dir() / "config.json") << fmt::format(
        R"({{"storage":{{"recordingsPath":"{}"}}}})", (sandbox.root() / "recordings").string());
    // A link, so each run starts from the same bytes without copying them.
    fs::create_hard_link(partial, project / ".recording.mov.kestrova-partial.mp4");
    const auto started = std::chrono::steady_clock::now().time_since_epoch();
    test::Subprocess app({KESTROVA_BINARY}, sandbox.gui_options());
    const auto recovered = test::wait_for_trace(sandbox.app_trace(), "startup", "recordings-recovered 1",
                                                std::chrono::minutes(10));
    if (!recovered || !fs::exists(project / "recording.mov")) {
      state.SkipWithError("the partial was not recovered");
      break;
    }
    times.push_back(std::chrono::duration<double, std::milli>(recovered->at - started).count());
    ::kill(app.pid(), SIGTERM);
    (void)app.wait(std::chrono::seconds(20));
  }
  state.counters["recovered_ms"] = median(times);
  state.counters["partial_MB"] = static_cast<double>(fs::file_size(partial)) / 1e6;
  state.counters["recording_s"] = seconds;
}
BENCHMARK(BM_RecoverATenMinutePartialAtStart)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace kestrova
