// Scrubbing along the video editor's ruler with the real pointer: Xvfb with openbox, the editor on a 20 s
// 1080p30 project (a key frame every 250 frames, as the recorder writes them) in a 1600 x 900 window, and
// a 2 s xdotool drag along the ruler from its start in 16 ms steps, across the whole project or a part of
// it (the argument, in seconds of the project), three times.
//
// The application's trace says when each pointer position reached the ruler ("scrub {time} {X time}") and
// when each preview frame was first painted ("preview-frame {time}"). A frame's delay runs from the moment
// the pointer got to the position it answers (the event's X server time: Xvfb reads the same monotonic
// clock in milliseconds) to its paint. Aim: every frame painted during the drag 50 ms or less behind.
// Counters: frames and positions (frames painted and pointer positions the ruler got, per drag); p50_ms,
// p95_ms, max_ms and over_50ms over the frames of all three drags; widest_gap_ms (the longest stretch of a
// drag without a new frame); receipt_max_ms (the largest delay counted from the event's delivery instead,
// for when the X time is off).
// Build with the release preset; run build/release/bench/ruler_scrub_bench.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>

#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/runtime/main_thread.h"
#include "app/windows/video_editor/timeline_strip.h"
#include "app/windows/video_editor/video_editor_window.h"
#include "in_process_app.h"
#include "support/app_trace.h"
#include "support/media_fixtures.h"
#include "support/openbox.h"
#include "support/qt_app.h"
#include "support/small_files.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"
#include "timing.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench::ms;

constexpr double kSeconds = 20;
constexpr int kSteps = 125;  // 16 ms apart: 2 s

const fs::path& recording_1080p30() {
  static const fs::path path = [] {
    const fs::path file = test::media_fixture_dir() / "scrub-1080p30-g250.mov";
    if (!fs::exists(file)) {
      test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=20", "-pix_fmt",
                        "yuv420p", "-c:v", "libx264", "-preset", "veryfast", "-g", "250", file.string()});
    }
    return file;
  }();
  return path;
}

struct Delays {
  std::vector<double> pointer_ms;  // from the pointer's arrival (X time)
  double receipt_max_ms = 0;       // from the event's delivery to the window
  std::size_t positions = 0;
  double widest_gap_ms = 0;
};

// The frames painted in [from, to] against the pointer positions they answer.
Delays read_delays(const fs::path& trace, std::chrono::nanoseconds from, std::chrono::nanoseconds to) {
  struct Position {
    std::chrono::nanoseconds delivered, arrived;
  };
  std::map<std::string, Position> first_at;  // by the time text, the first pointer position of it
  Delays out;
  std::chrono::nanoseconds last_paint = from;
  for (const test::AppTraceLine& line : test::read_app_trace(trace)) {
    if (line.at < from || line.at > to) continue;
    if (line.kind == "scrub") {
      ++out.positions;
      const std::size_t space = line.detail.find(' ');
      const std::string time = line.detail.substr(0, space);
      // X times are milliseconds of the monotonic clock, cut to 32 bits.
      const auto delivered_ms = static_cast<std::uint64_t>(line.at.count() / 1'000'000);
      const auto x_time = static_cast<std::uint32_t>(std::strtoull(line.detail.c_str() + space, nullptr, 10));
      const std::uint32_t behind = static_cast<std::uint32_t>(delivered_ms) - x_time;
      const auto arrived = behind < 5000 ? std::chrono::milliseconds(delivered_ms - behind) : line.at;
      first_at.try_emplace(time, Position{line.at, std::chrono::nanoseconds(arrived)});
    } else if (line.kind == "preview-frame") {
      const auto found = first_at.find(line.detail);
      if (found == first_at.end()) continue;  // the frame shown before the drag
      out.pointer_ms.push_back(ms(line.at - found->second.arrived));
      out.receipt_max_ms = std::max(out.receipt_max_ms, ms(line.at - found->second.delivered));
      out.widest_gap_ms = std::max(out.widest_gap_ms, ms(line.at - last_paint));
      last_paint = line.at;
    }
  }
  out.widest_gap_ms = std::max(out.widest_gap_ms, ms(to - last_paint));
  return out;
}

void BM_RulerScrubDrag(benchmark::State& state) {
  bench::InProcessApp world;
  if (!world.ok()) {
    state.SkipWithError("no X server or window manager");
    return;
  }
  const test::XvfbServer& x = world.x();
  AppContext& context = world.context;
  const fs::path& trace = world.trace();

  const fs::path folder = world.folder() / "scrub.kestrova";
  fs::create_directories(folder);
  fs::copy_file(recording_1080p30(), folder / "recording.mov");
  VideoEditorWindow* window = VideoEditorWindow::open(context, folder);
  if (window == nullptr ||
      !test::pump_until([&] { return window->load_state() == ProjectLoad::Loaded; }, 60s)) {
    state.SkipWithError("the project did not load");
    return;
  }
  window->resize(1600, 900);
  window->show();
  auto* strip = window->findChild<VideoEditorTimelineStrip*>("video-timeline");
  test::pump_until([&] { return window->isVisible() && window->preview_image() != nullptr; }, 30s);
  test::pump_until([] { return false; }, 1s);  // placed by the manager, first frame shown
  // The whole project across the ruler.
  const double left = strip->x_of(0);
  window->set_timeline_zoom(static_cast<float>((strip->width() - left - 24) / kSeconds));
  test::pump_until([] { return false; }, 300ms);

  std::vector<double> d;  // every frame's delay
  std::size_t positions = 0;
  double widest_gap_ms = 0, receipt_max_ms = 0;
  for (auto _ : state) {
    const int y = VideoEditorTimelineStrip::kRuler / 2;
    const QPoint from = strip->mapToGlobal(QPoint(static_cast<int>(strip->x_of(0)) + 2, y));
    const double span = static_cast<double>(state.range(0));
    const QPoint to = strip->mapToGlobal(QPoint(static_cast<int>(strip->x_of(span)) - 2, y));
    std::vector<std::string> drag{test::find_program("xdotool"), "mousemove", std::to_string(from.x()),
                                  std::to_string(from.y()),      "mousedown", "1"};
    for (int step = 1; step <= kSteps; ++step) {
      const int px = from.x() + (to.x() - from.x()) * step / kSteps;
      drag.insert(drag.end(), {"mousemove", std::to_string(px), std::to_string(from.y()), "sleep", "0.016"});
    }
    drag.insert(drag.end(), {"mouseup", "1"});
    test::SubprocessOptions options;
    options.env = x.env();
    const auto started = bench::steady_now();
    test::Subprocess xdotool(drag, options);
    test::pump_until([&] { return xdotool.wait(0ms).has_value(); }, 30s);
    const auto ended = bench::steady_now();
    test::pump_until([] { return false; }, 500ms);

    Delays delays = read_delays(trace, started, ended);
    d.insert(d.end(), delays.pointer_ms.begin(), delays.pointer_ms.end());
    positions += delays.positions;
    widest_gap_ms = std::max(widest_gap_ms, delays.widest_gap_ms);
    receipt_max_ms = std::max(receipt_max_ms, delays.receipt_max_ms);
  }
  // Over every drag of the run.
  std::sort(d.begin(), d.end());
  const auto drags = static_cast<double>(state.iterations());
  state.counters["frames"] = static_cast<double>(d.size()) / drags;
  state.counters["positions"] = static_cast<double>(positions) / drags;
  state.counters["p50_ms"] = d.empty() ? 0 : d[d.size() / 2];
  state.counters["p95_ms"] = d.empty() ? 0 : d[std::min(d.size() - 1, d.size() * 95 / 100)];
  state.counters["max_ms"] = d.empty() ? 0 : d.back();
  state.counters["over_50ms"] =
      static_cast<double>(std::count_if(d.begin(), d.end(), [](double v) { return v > 50; }));
  state.counters["widest_gap_ms"] = widest_gap_ms;
  state.counters["receipt_max_ms"] = receipt_max_ms;
  delete window;
  (void)wait_for_background_jobs(60s);
}
// The argument: the seconds of the project the drag crosses (20: all of it, ten times as fast as it plays).
BENCHMARK(BM_RulerScrubDrag)
    ->Arg(20)
    ->Arg(4)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
}  // namespace kestrova
