// Whole requests through the real daemon under a private Xvfb showing the test pattern:
//   capture-area of the whole screen to PNG, split into grab ("frame"), conversion ("read") and PNG
//   encode ("encode") from the daemon's capture-timing lines, median and p95 of 50 runs;
//   a plain memcpy of the same bytes for comparison; ImageMagick's `import -window root` writing the
//   same PNG; the same request cold and warm beside `maim -u`, every file read back by pngcheck and
//   ImageMagick; freeze time to {frozen:true}; the daemon's peak memory writing a very large frozen crop.
// Build with the release preset; run build/release/bench/capture_bench.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "support/pattern.h"
#include "support/subprocess.h"
#include "support/xvfb_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using kestrova::test::run_command;
using kestrova::test::Subprocess;
using kestrova::test::SubprocessOptions;
using kestrova::test::XvfbServer;
constexpr int kRuns = 50;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Stats {
  double median = 0, p95 = 0;
};
Stats stats(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, (v.size() * 95 + 99) / 100 - 1)]};
}

// "12.5ms", "830µs", "1.2s" -> milliseconds.
double parse_elapsed(const std::string& text) {
  double v = std::stod(text);
  if (text.find("µs") != std::string::npos) return v / 1000;
  if (text.find("ns") != std::string::npos) return v / 1e6;
  if (text.find("ms") != std::string::npos) return v;
  return v * 1000;
}

// Xvfb of one size, the pattern window, and the daemon with capture timing on.
struct Desk {
  Desk(int width, int height)
      : x(width, height), dir(std::filesystem::temp_directory_path() / "kestrova-bench-XXXXXX") {
    std::string templ = dir.string();
    dir = ::mkdtemp(templ.data());
    SubprocessOptions o;
    o.env = x.env();
    pattern = std::make_unique<Subprocess>(std::vector<std::string>{KESTROVA_PATTERN_WINDOW}, o);
    pattern->read_line(std::chrono::seconds(60));
    o.env["KESTROVA_CAPTURE_TIMING"] = "1";
    daemon = std::make_unique<Subprocess>(std::vector<std::string>{KESTROVA_BINARY, "--daemon"}, o);
    daemon->read_line(std::chrono::seconds(20));
  }
  ~Desk() {
    daemon->close_stdin();
    daemon->wait();
    pattern->close_stdin();
    pattern->wait();
    std::filesystem::remove_all(dir);
  }
  nlohmann::json call(const std::string& module, const std::string& method, nlohmann::json params) {
    nlohmann::json r{
        {"id", std::to_string(++id)}, {"module", module}, {"method", method}, {"params", params}};
    daemon->write(r.dump() + "\n");
    for (;;) {
      auto line = daemon->read_line(std::chrono::seconds(60));
      if (!line) return {};
      auto j = nlohmann::json::parse(*line);
      if (j.contains("id")) return j;
    }
  }
  // Peak resident memory of the daemon so far, in MiB.
  double peak_mib() {
    std::ifstream status("/proc/" + std::to_string(daemon->pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    }
    return 0;
  }
  XvfbServer x;
  std::filesystem::path dir;
  std::unique_ptr<Subprocess> pattern, daemon;
  int id = 0;
};

nlohmann::json whole_screen(int w, int h, const std::string& path, bool cached = false) {
  return {{"x", 0}, {"y", 0}, {"width", w}, {"height", h}, {"path", path}, {"cached", cached}};
}

void BM_CaptureAreaPng(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  for (auto _ : state) {
    std::vector<double> total;
    std::map<std::string, std::vector<double>> steps;
    std::string stderr_text;
    {
      Desk desk(w, h);
      std::string path = (desk.dir / "area.png").string();
      desk.call("screenshot", "capture-area", whole_screen(w, h, path));  // warm: devices and segment
      for (int i = 0; i < kRuns; ++i) {
        auto start = Clock::now();
        auto r = desk.call("screenshot", "capture-area", whole_screen(w, h, path));
        total.push_back(ms_since(start));
        if (r["success"] != true) state.SkipWithError(r.dump().c_str());
      }
      desk.daemon->close_stdin();
      desk.daemon->wait();
      stderr_text = desk.daemon->stderr_text();
    }
    std::stringstream lines(stderr_text);
    for (std::string line; std::getline(lines, line);) {
      auto eq = line.find('=');
      if (line.rfind("[capture-timing] ", 0) != 0 || eq == std::string::npos) continue;
      steps[line.substr(17, eq - 17)].push_back(parse_elapsed(line.substr(eq + 1)));
    }
    auto t = stats(total);
    state.counters["total_median_ms"] = t.median;
    state.counters["total_p95_ms"] = t.p95;
    for (const char* step : {"frame", "read", "encode"}) {
      auto& v = steps[step];
      if (v.size() > kRuns) v.erase(v.begin());  // the warm-up request
      auto s = stats(v);
      state.counters[std::string(step) + "_median_ms"] = s.median;
      state.counters[std::string(step) + "_p95_ms"] = s.p95;
    }
  }
}
BENCHMARK(BM_CaptureAreaPng)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The screen's own pixels as a binary PPM, for ImageMagick's comparison.
std::string write_reference(const std::filesystem::path& dir, int w, int h) {
  std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  ppm.reserve(ppm.size() + static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (auto c : kestrova::test::pattern_rgb(0, x, y)) ppm.push_back(static_cast<char>(c));
  const std::string path = (dir / "reference.ppm").string();
  std::ofstream(path, std::ios::binary) << ppm;
  return path;
}

// pngcheck accepts the file and ImageMagick finds no pixel different from the reference: 0 on success.
double read_back_differences(const std::string& png, const std::string& reference) {
  if (run_command({"pngcheck", "-q", png}).exit_code != 0) return -1;
  auto compared = run_command({"compare", "-metric", "AE", png, reference, "null:"});
  try {
    return std::stod(compared.err);
  } catch (...) {
    return -1;
  }
}

// The daemon's capture-area of the whole screen to PNG side by side with `maim -u` writing the same
// screen, warm (back to back) and cold (after the daemon's idle trim). Both files are read back.
void BM_CaptureAreaBesideMaim(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  constexpr int kColdRuns = 8, kWarmRuns = 20;
  const auto idle = std::chrono::milliseconds(2600);  // past the 2 s idle trim
  for (auto _ : state) {
    Desk desk(w, h);
    const std::string ours = (desk.dir / "daemon.png").string(), theirs = (desk.dir / "maim.png").string();
    auto daemon_once = [&] {
      auto start = Clock::now();
      auto r = desk.call("screenshot", "capture-area", whole_screen(w, h, ours));
      if (r["success"] != true) state.SkipWithError(r.dump().c_str());
      return ms_since(start);
    };
    auto maim_once = [&] {
      auto start = Clock::now();
      if (run_command({"maim", "-u", theirs}, desk.x.env()).exit_code != 0)
        state.SkipWithError("maim failed");
      return ms_since(start);
    };
    std::vector<double> daemon_cold, daemon_warm, maim_cold, maim_warm;
    for (int i = 0; i < kColdRuns; ++i) {
      std::this_thread::sleep_for(idle);
      daemon_cold.push_back(daemon_once());
      std::this_thread::sleep_for(idle);
      maim_cold.push_back(maim_once());
    }
    for (int i = 0; i < kWarmRuns; ++i) daemon_warm.push_back(daemon_once());
    for (int i = 0; i < kWarmRuns; ++i) maim_warm.push_back(maim_once());
    const auto dc = stats(daemon_cold), dw = stats(daemon_warm), mc = stats(maim_cold), mw = stats(maim_warm);
    state.counters["daemon_cold_ms"] = dc.median;
    state.counters["daemon_warm_ms"] = dw.median;
    state.counters["maim_cold_ms"] = mc.median;
    state.counters["maim_warm_ms"] = mw.median;
    state.counters["cold_ratio"] = dc.median / mc.median;
    state.counters["warm_ratio"] = dw.median / mw.median;
    state.counters["daemon_kib"] = static_cast<double>(std::filesystem::file_size(ours)) / 1024;
    state.counters["maim_kib"] = static_cast<double>(std::filesystem::file_size(theirs)) / 1024;
    const std::string reference = write_reference(desk.dir, w, h);
    state.counters["daemon_diff_px"] = read_back_differences(ours, reference);
    state.counters["maim_diff_px"] = read_back_differences(theirs, reference);
  }
}
BENCHMARK(BM_CaptureAreaBesideMaim)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// What the grab is measured against: copying the same bytes once in memory.
void BM_MemcpyOfAFrame(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * state.range(1) * 4;
  std::vector<char> a(bytes, 1), b(bytes, 0);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(BM_MemcpyOfAFrame)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// A common command-line screenshot tool writing the same PNG.
void BM_ImportWindowRoot(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  for (auto _ : state) {
    Desk desk(w, h);
    std::vector<double> total;
    for (int i = 0; i < 10; ++i) {
      auto start = Clock::now();
      run_command({"import", "-window", "root", (desk.dir / "import.png").string()}, desk.x.env());
      total.push_back(ms_since(start));
    }
    auto t = stats(total);
    state.counters["total_median_ms"] = t.median;
  }
}
BENCHMARK(BM_ImportWindowRoot)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_FreezeToFrozen(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  for (auto _ : state) {
    Desk desk(w, h);
    std::vector<double> total;
    for (int i = 0; i < kRuns; ++i) {
      auto start = Clock::now();
      auto r = desk.call("freeze-screen", "freeze", nlohmann::json::object());
      total.push_back(ms_since(start));
      if (r["result"]["frozen"] != true) state.SkipWithError(r.dump().c_str());
      desk.call("freeze-screen", "release", nullptr);
    }
    auto t = stats(total);
    state.counters["median_ms"] = t.median;
    state.counters["p95_ms"] = t.p95;
  }
}
BENCHMARK(BM_FreezeToFrozen)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A whole 8K frozen display (33 M pixels, 127 MiB of frame) written as one cached crop.
void BM_LargeFrozenCropPeakMemory(benchmark::State& state) {
  const int w = 7680, h = 4320;
  for (auto _ : state) {
    Desk desk(w, h);
    desk.call("freeze-screen", "freeze", nlohmann::json::object());
    double before = desk.peak_mib();
    auto start = Clock::now();
    auto r =
        desk.call("screenshot", "capture-area", whole_screen(w, h, (desk.dir / "huge.png").string(), true));
    double elapsed = ms_since(start);
    if (r["success"] != true) state.SkipWithError(r.dump().c_str());
    state.counters["peak_before_mib"] = before;
    state.counters["peak_after_mib"] = desk.peak_mib();
    state.counters["write_ms"] = elapsed;
    state.counters["diff_px"] =
        read_back_differences((desk.dir / "huge.png").string(), write_reference(desk.dir, w, h));
  }
}
BENCHMARK(BM_LargeFrozenCropPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
