// Whole requests through the real daemon under a private Xvfb showing the test pattern:
//   capture-area of the whole screen to PNG, split into grab ("frame"), conversion ("read") and PNG
//   encode ("encode") from the daemon's capture-timing lines, median and p95 of 50 runs;
//   a plain memcpy of the same bytes for comparison; ImageMagick's `import -window root` writing the
//   same PNG; the same request cold (past the 2 s idle trim) and warm beside `maim -u`, and rested (past
//   the 5 s rest, when the daemon has let its capture buffers go), every file read back by pngcheck and
//   ImageMagick; the CPU a capture costs beside scrot's; freeze time to {frozen:true}, back to back and
//   rested; the daemon's peak memory writing a very large frozen crop.
// Build with the release preset; run build/release/bench/capture_bench.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "process_stats.h"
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
constexpr auto kRest = std::chrono::milliseconds(5600);  // past the daemon's 5 s rest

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
  constexpr int kColdRuns = 8, kWarmRuns = 20, kRestedRuns = 4;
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
    std::vector<double> daemon_cold, daemon_warm, daemon_rested, maim_cold, maim_warm;
    for (int i = 0; i < kColdRuns; ++i) {
      std::this_thread::sleep_for(idle);
      daemon_cold.push_back(daemon_once());
      std::this_thread::sleep_for(idle);
      maim_cold.push_back(maim_once());
    }
    for (int i = 0; i < kWarmRuns; ++i) daemon_warm.push_back(daemon_once());
    for (int i = 0; i < kWarmRuns; ++i) maim_warm.push_back(maim_once());
    for (int i = 0; i < kRestedRuns; ++i) {
      std::this_thread::sleep_for(kRest);
      daemon_rested.push_back(daemon_once());
    }
    const auto dc = stats(daemon_cold), dw = stats(daemon_warm), mc = stats(maim_cold), mw = stats(maim_warm);
    state.counters["daemon_cold_ms"] = dc.median;
    state.counters["daemon_warm_ms"] = dw.median;
    state.counters["daemon_rested_ms"] = stats(daemon_rested).median;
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

// A program run to its end with the CPU time it used (user + system, seconds) and its wall time (ms).
struct Run {
  bool ok = false;
  double cpu_s = 0, wall_ms = 0;
};
Run run_timed(const std::vector<std::string>& argv,
              const std::map<std::string, std::optional<std::string>>& env) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    if (!env.contains(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
  }
  for (const auto& [k, v] : env) {
    if (v) env_text.push_back(k + "=" + *v);
  }
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr), envp.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return {};
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return {};
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, seconds(usage.ru_utime) + seconds(usage.ru_stime),
          ms_since(start)};
}

// A desktop as a user has it: a wallpaper gradient, two windows with title bars and lines of text, a
// panel; drawn by ImageMagick and shown by its `display` in a window over the whole screen.
std::unique_ptr<Subprocess> show_desktop_scene(const Desk& desk, int w, int h) {
  const std::string scene = (desk.dir / "desktop.png").string();
  std::vector<std::string> draw{"convert",
                                "-size",
                                std::to_string(w) + "x" + std::to_string(h),
                                "gradient:#1d3557-#457b9d",
                                "-fill",
                                "#f1faee",
                                "-draw",
                                "rectangle 120,90 1100,860",
                                "-fill",
                                "#e9ecef",
                                "-draw",
                                "rectangle 120,90 1100,130",
                                "-fill",
                                "#ffffff",
                                "-draw",
                                "rectangle 980,260 1800,980",
                                "-fill",
                                "#dee2e6",
                                "-draw",
                                "rectangle 980,260 1800,300",
                                "-fill",
                                "#212529",
                                "-draw",
                                "rectangle 0,1040 1920,1080",
                                "-font",
                                "DejaVu-Sans",
                                "-pointsize",
                                "15",
                                "-fill",
                                "#212529",
                                "-depth",
                                "8"};
  for (int i = 0; i < 30; ++i) {
    draw.insert(draw.end(),
                {"-annotate", "+150+" + std::to_string(170 + i * 22),
                 "Line " + std::to_string(i) + " of the notes: the capture, its file and the editor."});
    if (i < 28) {
      draw.insert(draw.end(),
                  {"-annotate", "+1010+" + std::to_string(340 + i * 22),
                   "int capture_" + std::to_string(i) + "(const Frame& frame) { return encode(frame); }"});
    }
  }
  draw.push_back(scene);
  if (run_command(draw).exit_code != 0) return nullptr;
  SubprocessOptions o;
  o.env = desk.x.env();
  auto shown =
      std::make_unique<Subprocess>(std::vector<std::string>{kestrova::test::find_program("display"),
                                                            "-geometry", "+0+0", "-immutable", scene},
                                   o);
  // Shown once the screen's middle is no longer the empty root's black.
  for (int i = 0; i < 200; ++i) {
    auto probe = run_command({"import", "-window", "root", "-crop", "1x1+600+500", "txt:-"}, desk.x.env());
    if (probe.exit_code == 0 && probe.out.find("#000000") == std::string::npos &&
        probe.out.find("srgb(0,0,0)") == std::string::npos)
      return shown;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

// CPU per 1080p capture of the whole screen with the daemon resident, beside scrot (Debian's, run here only
// to be measured) writing the same screen, runs interleaved: the daemon's CPU (all its threads) over a
// request and scrot's process CPU, each with the X server's CPU over the same run, the wall times and the
// files' sizes beside ImageMagick's `convert` writing the same pixels (x_magick). Scene 0: the test
// pattern (every pixel its own colour); 1: a desktop of windows with text over a gradient wallpaper.
void BM_CaptureCpuBesideScrot(benchmark::State& state) {
  const int w = 1920, h = 1080;
  constexpr int kRounds = 30;
  const bool desktop = state.range(0) == 1;
  state.SetLabel(desktop ? "desktop" : "pattern");
  const std::string scrot = kestrova::test::find_program("scrot");
  for (auto _ : state) {
    Desk desk(w, h);
    std::unique_ptr<Subprocess> scene;
    if (desktop) {
      desk.pattern->close_stdin();
      desk.pattern->wait();
      if (!(scene = show_desktop_scene(desk, w, h)))
        return state.SkipWithError("no desktop scene (ImageMagick)");
    }
    const std::string ours = (desk.dir / "daemon.png").string(), theirs = (desk.dir / "scrot.png").string();
    desk.call("screenshot", "capture-area", whole_screen(w, h, ours));  // warm
    std::vector<double> our_cpu, our_server, our_wall, their_cpu, their_server, their_wall;
    const bool have_scrot = scrot != "scrot";
    if (!have_scrot) std::fprintf(stderr, "scrot is not installed: measuring the daemon alone\n");
    for (int i = 0; i < kRounds; ++i) {
      double server = kestrova::bench::cpu_seconds(desk.x.pid());
      const double cpu = kestrova::bench::cpu_seconds(desk.daemon->pid());
      const auto start = Clock::now();
      auto r = desk.call("screenshot", "capture-area", whole_screen(w, h, ours));
      our_wall.push_back(ms_since(start));
      if (r["success"] != true) return state.SkipWithError(r.dump().c_str());
      our_cpu.push_back(kestrova::bench::cpu_seconds(desk.daemon->pid()) - cpu);
      our_server.push_back(kestrova::bench::cpu_seconds(desk.x.pid()) - server);
      if (!have_scrot) continue;
      server = kestrova::bench::cpu_seconds(desk.x.pid());
      const Run run = run_timed({scrot, "--overwrite", theirs}, desk.x.env());
      if (!run.ok) return state.SkipWithError("scrot failed");
      their_cpu.push_back(run.cpu_s);
      their_wall.push_back(run.wall_ms);
      their_server.push_back(kestrova::bench::cpu_seconds(desk.x.pid()) - server);
    }
    auto mean = [](const std::vector<double>& v) {
      return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    };
    state.counters["cpu_ms"] = mean(our_cpu) * 1000;
    state.counters["cpu_with_server_ms"] = (mean(our_cpu) + mean(our_server)) * 1000;
    state.counters["wall_median_ms"] = stats(our_wall).median;
    state.counters["kib"] = static_cast<double>(std::filesystem::file_size(ours)) / 1024;
    const std::string magick = (desk.dir / "magick.png").string();
    if (run_command({"convert", ours, magick}).exit_code == 0) {
      state.counters["x_magick"] = static_cast<double>(std::filesystem::file_size(ours)) /
                                   static_cast<double>(std::filesystem::file_size(magick));
    }
    if (!have_scrot) continue;
    state.counters["scrot_cpu_ms"] = mean(their_cpu) * 1000;
    state.counters["scrot_cpu_with_server_ms"] = (mean(their_cpu) + mean(their_server)) * 1000;
    state.counters["scrot_wall_median_ms"] = stats(their_wall).median;
    state.counters["scrot_kib"] = static_cast<double>(std::filesystem::file_size(theirs)) / 1024;
    state.counters["cpu_ratio"] = mean(our_cpu) / mean(their_cpu);
    state.counters["time_ratio"] = stats(our_wall).median / stats(their_wall).median;
  }
}
BENCHMARK(BM_CaptureCpuBesideScrot)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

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
    std::vector<double> total, rested;
    auto freeze_once = [&] {
      auto start = Clock::now();
      auto r = desk.call("freeze-screen", "freeze", nlohmann::json::object());
      const double took = ms_since(start);
      if (r["result"]["frozen"] != true) state.SkipWithError(r.dump().c_str());
      desk.call("freeze-screen", "release", nullptr);
      return took;
    };
    for (int i = 0; i < kRuns; ++i) total.push_back(freeze_once());
    for (int i = 0; i < 4; ++i) {
      std::this_thread::sleep_for(kRest);
      rested.push_back(freeze_once());
    }
    auto t = stats(total);
    state.counters["median_ms"] = t.median;
    state.counters["p95_ms"] = t.p95;
    state.counters["rested_median_ms"] = stats(rested).median;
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
