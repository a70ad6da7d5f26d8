// From mouse-up to the published PNG and to the clipboard, on the real road: the application and the real
// daemon under Xvfb showing the test pattern, the overlay opened by a second instance's intent, the area
// dragged and released through XTest. The application's trace splits the time: hand-off (mouse-up to the
// request leaving for the daemon), daemon (request to answer; its own capture timing splits grab and
// encode), publish (answer to the file under its name), to clipboard (published to the PNG on the
// CLIPBOARD; the history write comes first). Peak RSS of the application once all captures were copied.
// Text and QR scans run the same way over a picture feh shows, to the notice that follows the clipboard.
// Aims: mouse-up to file <= 100 ms for a full 1920 x 1080 selection.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "support/app_trace.h"
#include "support/gui_sandbox.h"
#include "support/root_watch.h"
#include "support/xvfb_server.h"
#include "timing.h"
#include "xtest_pointer.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using bench::median;
using bench::ms;
using bench::steady_now;

using bench::XTestPointer;

// The `n`-th line (from 0) of `kind` starting with `detail`, waiting up to `limit` for it.
std::optional<std::chrono::nanoseconds> nth_trace(const std::filesystem::path& trace, std::string_view kind,
                                                  std::string_view detail, std::size_t n,
                                                  std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    std::size_t seen = 0;
    for (const auto& line : test::read_app_trace(trace)) {
      if (line.kind == kind && line.detail.starts_with(detail) && seen++ == n) return line.at;
    }
    std::this_thread::sleep_for(1ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

double peak_rss_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}

// "[capture-timing] step=12.5ms" lines of the daemon. The application gives its daemon no standard error,
// so the daemon is started through a wrapper that keeps it in a file.
std::vector<double> capture_timing(const std::string& err, const std::string& step) {
  std::vector<double> out;
  const std::regex line("\\[capture-timing\\] " + step + "=([0-9.]+)(ns|µs|ms|s)");
  for (auto it = std::sregex_iterator(err.begin(), err.end(), line); it != std::sregex_iterator(); ++it) {
    const double v = std::stod((*it)[1]);
    const std::string unit = (*it)[2];
    out.push_back(unit == "ns" ? v / 1e6 : unit == "µs" ? v / 1e3 : unit == "ms" ? v : v * 1e3);
  }
  return out;
}

// A private desktop: Xvfb with the pattern, the application with the real daemon, screenshots going to a
// fresh folder.
struct RoadDesk {
  RoadDesk(int width, int height, const std::string& settings) : x(width, height) {
    if (!x.ok()) return;
    test::SubprocessOptions pattern_options;
    pattern_options.env = x.env();
    pattern.emplace(std::vector<std::string>{KESTROVA_PATTERN_WINDOW}, pattern_options);
    if (!pattern->read_line(60s)) return;
    std::filesystem::create_directories(shots());
    std::filesystem::create_directories(sandbox.config_dir());
    std::ofstream(sandbox.config_dir() / "config.json")
        << R"({"onboarding":{"completed":true},"storage":{"screenshotsPath":")" << shots().string()
        << R"("},)" << settings << "}";
    options = sandbox.gui_options();
    for (const auto& [name, value] : x.env()) options.env[name] = value;
    options.env["QT_QPA_PLATFORM"] = "xcb";
    options.env["KESTROVA_CAPTURE_TIMING"] = "1";
    const std::filesystem::path wrapper = sandbox.root() / "daemon.sh";
    std::ofstream(wrapper) << "#!/bin/sh\nexec '" << KESTROVA_BINARY << "' --daemon 2>>'"
                           << daemon_log().string() << "'\n";
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    options.env["KESTROVA_DAEMON_PATH"] = wrapper.string();
    app.emplace(std::vector<std::string>{KESTROVA_BINARY}, options);
    ready = test::wait_for_trace(sandbox.app_trace(), "startup", "done", 60s).has_value();
    std::this_thread::sleep_for(1s);  // the prewarmed overlay and the daemon settle
  }
  ~RoadDesk() {
    if (app) {
      ::kill(app->pid(), SIGTERM);
      (void)app->wait(20s);
    }
    if (pattern) pattern->close_stdin();
  }
  [[nodiscard]] std::filesystem::path shots() const { return sandbox.root() / "shots"; }
  [[nodiscard]] std::filesystem::path daemon_log() const { return sandbox.root() / "daemon.err"; }
  // Opens the overlay of `intent` through a second instance; true once it is on screen (a pixel far from
  // its hints turned darker). The parked overlay stays mapped at 1 x 1, so its window alone says nothing.
  bool open_overlay(const std::string& intent, int width, int height) {
    test::RootWatch probe(x.display());
    const std::uint32_t before = probe.pixel(width - 3, height - 3);
    test::Subprocess second({KESTROVA_BINARY, "--intent", intent}, options);
    (void)second.wait(20s);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (probe.pixel(width - 3, height - 3) == before) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(100ms);
    return true;
  }
  // Waits until the overlay has left the screen (the pixel is back).
  void wait_overlay_gone(int width, int height, std::uint32_t clear) {
    test::RootWatch probe(x.display());
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (probe.pixel(width - 3, height - 3) != clear && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
  }

  // Drags from (x0, y0) to (x1, y1); the time of the mouse-up.
  std::chrono::nanoseconds drag(int x0, int y0, int x1, int y1) {
    // xdotool presses and moves (the overlay sees a pointer that entered it); the release is ours, timed.
    test::run_command({"xdotool", "mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1",
                       "mousemove", std::to_string((x0 + x1) / 2), std::to_string((y0 + y1) / 2), "mousemove",
                       std::to_string(x1), std::to_string(y1)},
                      x.env());
    std::this_thread::sleep_for(30ms);  // the overlay has seen the last move
    XTestPointer pointer(x.display());
    return pointer.release();
  }

  test::XvfbServer x;
  test::GuiSandbox sandbox;
  std::optional<test::Subprocess> pattern, app;
  test::SubprocessOptions options;
  bool ready = false;
};

void BM_MouseUpToFileAndClipboard(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const bool freeze = state.range(2) != 0;
  RoadDesk desk(width, height,
                std::string(R"("screenshot":{"captureToClipboard":true,"freezeScreen":)") +
                    (freeze ? "true" : "false") + "}");
  if (!desk.ready) {
    state.SkipWithError("the application did not start");
    return;
  }
  const auto& trace = desk.sandbox.app_trace();
  const std::uint32_t clear = test::RootWatch(desk.x.display()).pixel(width - 3, height - 3);
  std::vector<double> total, handoff, daemon, publish, clipboard;
  std::size_t round = 0;
  for (auto _ : state) {
    if (!desk.open_overlay("capture-area", width, height)) {
      state.SkipWithError("no overlay");
      break;
    }
    // Past the far corner: the server keeps the pointer on the last pixel.
    const auto up = desk.drag(0, 0, width + 10, height + 10);
    const auto request = nth_trace(trace, "capture", "request", round);
    const auto answered = nth_trace(trace, "capture", "answered", round);
    const auto published = nth_trace(trace, "capture", "published", round);
    const auto copied = nth_trace(trace, "capture", "clipboard", round);
    if (!request || !answered || !published || !copied) {
      for (const auto& line : test::read_app_trace(trace))
        std::fprintf(stderr, "trace: %s %s\n", line.kind.c_str(), line.detail.c_str());
      state.SkipWithError("the capture did not reach the clipboard");
      break;
    }
    total.push_back(ms(*published - up));
    handoff.push_back(ms(*request - up));
    daemon.push_back(ms(*answered - *request));
    publish.push_back(ms(*published - *answered));
    clipboard.push_back(ms(*copied - *published));
    ++round;
    desk.wait_overlay_gone(width, height, clear);
    std::this_thread::sleep_for(300ms);
  }
  state.counters["up_to_file_ms"] = median(total);
  state.counters["handoff_ms"] = median(handoff);
  state.counters["daemon_ms"] = median(daemon);
  state.counters["publish_ms"] = median(publish);
  state.counters["file_to_clipboard_ms"] = median(clipboard);
  state.counters["app_peak_rss_mib"] = peak_rss_mib(desk.app->pid());
  ::kill(desk.app->pid(), SIGTERM);
  (void)desk.app->wait(20s);
  std::ifstream log(desk.daemon_log());
  const std::string err((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  state.counters["daemon_grab_ms"] = median(capture_timing(err, "frame"));
  state.counters["daemon_encode_ms"] = median(capture_timing(err, "encode"));
  desk.app.reset();
  // The size of the last file, to show what was selected.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(desk.shots(), ec)) {
    std::ifstream png(entry.path(), std::ios::binary);
    unsigned char header[24] = {};
    png.read(reinterpret_cast<char*>(header), sizeof header);
    state.counters["png_w"] = (header[16] << 24) | (header[17] << 16) | (header[18] << 8) | header[19];
    state.counters["png_h"] = (header[20] << 24) | (header[21] << 16) | (header[22] << 8) | header[23];
  }
}
BENCHMARK(BM_MouseUpToFileAndClipboard)
    ->ArgNames({"w", "h", "freeze"})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Args({3840, 2160, 0})
    ->Args({3840, 2160, 1})
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);

// Text recognition and QR scanning of a picture at the top-left corner: mouse-up to the notice that
// follows the clipboard write.
void BM_MouseUpToScanClipboard(benchmark::State& state) {
  const bool qr = state.range(0) != 0;
  RoadDesk desk(1920, 1080, R"("screenshot":{"freezeScreen":false})");
  if (!desk.ready) {
    state.SkipWithError("the application did not start");
    return;
  }
  const std::filesystem::path picture = desk.sandbox.root() / "picture.png";
  const auto made =
      qr ? test::run_command({"qrencode", "-s", "6", "-m", "4", "-o", picture.string(), "kestrova bench 42"})
         : test::run_command({"convert", "-background", "white", "-fill", "black", "-font", "DejaVu-Sans",
                              "-pointsize", "28", "label:HELLO WORLD 123", "-bordercolor", "white", "-border",
                              "16", picture.string()});
  const auto size = test::run_command({"identify", "-format", "%w %h", picture.string()});
  int w = 0, h = 0;
  if (made.exit_code != 0 || std::sscanf(size.out.c_str(), "%d %d", &w, &h) != 2) {
    state.SkipWithError("no picture");
    return;
  }
  test::SubprocessOptions viewer_options;
  viewer_options.env = desk.x.env();
  test::Subprocess viewer(
      {test::find_program("feh"), "-x", "-g", "+0+0", "--title", "picture", picture.string()},
      viewer_options);
  std::this_thread::sleep_for(1500ms);  // mapped and painted over the pattern
  const auto& trace = desk.sandbox.app_trace();
  const char* notice = qr ? "QR Code Copied" : "Text copied";
  const std::uint32_t clear = test::RootWatch(desk.x.display()).pixel(1917, 1077);
  std::vector<double> total;
  std::size_t round = 0;
  for (auto _ : state) {
    if (!desk.open_overlay(qr ? "scan-qr-code" : "capture-text", 1920, 1080)) {
      state.SkipWithError("no overlay");
      break;
    }
    const auto up = desk.drag(0, 0, w, h);
    const auto told = nth_trace(trace, "notification", notice, round, 60s);
    if (!told) {
      state.SkipWithError("no notice");
      break;
    }
    total.push_back(ms(*told - up));
    ++round;
    desk.wait_overlay_gone(1920, 1080, clear);
    std::this_thread::sleep_for(300ms);
  }
  state.counters["up_to_clipboard_ms"] = median(total);
  state.counters["app_peak_rss_mib"] = peak_rss_mib(desk.app->pid());
}
BENCHMARK(BM_MouseUpToScanClipboard)
    ->ArgName("qr")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova
