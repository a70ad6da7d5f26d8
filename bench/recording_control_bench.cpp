// The recording toolbar in this process on Xvfb (1920 x 1080, openbox) against the scriptable stand-in
// daemon, which answers at once and logs each request with the steady clock's time:
//   - `RecordingControl::open` to the toolbar's X window viewable (aim: 100 ms or less; counters first_ms
//     for the first open of the process, p50_ms and max_ms);
//   - a click on "Start" (XTest press and release on the button, timed as the release leaves for the
//     server) to the "start" request in the daemon's log (aim: 30 ms or less; counters p50_ms, max_ms, and
//     trace_ms: the application's "recording-control start" trace line to the request);
//   - a click on "Stop" to the video editor's window viewable on the project, which holds a one-minute
//     1080p30 recording with sound (aim: 1 s or less; counters shown_ms and frame_ms, the first preview
//     frame painted);
//   - this process's CPU while a recording runs, over 20 s of Qt's event loop (aim: 1 % or less; counter
//     cpu_percent).
// Build with the release preset; run build/release/bench/recording_control_bench.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include "app/capture/capture_delivery.h"
#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/daemon/daemon_client.h"
#include "app/daemon/daemon_command.h"
#include "app/runtime/main_thread.h"
#include "app/windows/recording_control/recording_control.h"
#include "app/windows/video_editor/video_editor_window.h"
#include "run_loop.h"
#include "support/app_trace.h"
#include "support/fake_daemon.h"
#include "support/media_fixtures.h"
#include "support/openbox.h"
#include "support/qt_app.h"
#include "support/small_files.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"
#include "timing.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench::ms;
using bench::steady_now;

const fs::path& one_minute_1080p() {
  static const fs::path path = [] {
    const fs::path file = test::media_fixture_dir() / "recording-1080p30-60s.mov";
    if (!fs::exists(file)) {
      test::run_ffmpeg({"-f",       "lavfi",    "-i",        "testsrc2=size=1920x1080:rate=30:duration=60",
                        "-f",       "lavfi",    "-i",        "sine=frequency=440:duration=60",
                        "-pix_fmt", "yuv420p",  "-c:v",      "libx264",
                        "-preset",  "veryfast", "-g",        "250",
                        "-c:a",     "aac",      "-shortest", file.string()});
    }
    return file;
  }();
  return path;
}

// Clicks and window states over a connection of this process's own, so they do not wait for Qt.
class XSide {
 public:
  explicit XSide(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {}
  ~XSide() { xcb_disconnect(c_); }
  XSide(const XSide&) = delete;
  XSide& operator=(const XSide&) = delete;

  [[nodiscard]] bool viewable(xcb_window_t window) {
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr);
    const bool seen = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return seen;
  }
  // Moves the pointer to (x, y), then presses and releases the first button; when the release was sent.
  std::chrono::nanoseconds click(int x, int y) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), 0);
    xcb_test_fake_input(c_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c_);
    // A press and its release in one go can reach the button before it has seen the pointer come in.
    std::this_thread::sleep_for(5ms);
    xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    const auto sent = steady_now();
    xcb_flush(c_);
    return sent;
  }

 private:
  xcb_connection_t* c_;
};

double cpu_seconds_of_this_process() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

using bench::run_loop_for;

// The application around the toolbar: settings recording into `videos` as "Bench", the stand-in daemon,
// and the real video editor for the hand-off.
class World {
 public:
  World() : wm_(x_) {
    if (!x_.ok() || !wm_.ok()) return;
    x_.export_env();
    ::setenv("KESTROVA_APP_TRACE_FILE", trace().c_str(), 1);
    ::setenv("KESTROVA_CONFIG_DIR", (dir_.path() / "config").c_str(), 1);
    fs::create_directories(dir_.path() / "config");
    test::write_text_file(dir_.path() / "config" / "config.json", R"({"onboarding": {"completed": true}})");
    fs::create_directories(videos());
    app_ = test::make_qt_app<QApplication>("xcb");
    auto settings = load_settings();
    if (!settings) return;
    context_.app = app_.get();
    context_.state.settings = *settings;
    context_.trace = AppTrace::from_environment();
    update_settings(context_.state.settings, [&](SettingsConfig& s) {
      s.storage.recordings_path = videos().string();
      s.storage.naming_pattern = "Bench";
      s.recording.start_delay = 0;
      s.recording.show_preview = false;
      s.recording.camera.enabled = false;
      s.recording.mic_enabled = false;
      s.recording.auto_zoom = false;
    });
    context_.services.open_video_editor = [](AppContext& c, std::optional<std::string> folder) {
      if (folder) (void)VideoEditorWindow::open(c, fs::path(*folder));
    };
    context_.services.history_store = [this](AppContext&) {
      return history_store_for(dir_.path() / "config");
    };
    test::FakeDaemonScript script;
    script.method("*", {.result = Json::object()});
    script.method("screen-recorder.stop", {.result = Json{{"duration", 60.0}}});
    script.install_here(dir_.path(), FAKE_DAEMON_PATH);
    context_.state.daemon = DaemonClient::create(daemon_command());
    ok_ = context_.state.daemon->spawn().has_value();
  }
  ~World() {
    for (QWidget* w : QApplication::topLevelWidgets()) delete dynamic_cast<VideoEditorWindow*>(w);
    if (RecordingControl* t = RecordingControl::current(context_)) t->close();
    context_.windows.take(WindowKind::RecordingControl);
    if (context_.state.daemon) context_.state.daemon->shutdown();
    (void)exchange_recording_state(RecordingState::Idle);
    (void)wait_for_background_jobs(60s);
    ::unsetenv("KESTROVA_APP_TRACE_FILE");
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] fs::path trace() const { return dir_.path() / "trace.log"; }
  [[nodiscard]] fs::path videos() const { return dir_.path() / "videos"; }
  XSide& x_side() { return x_side_; }

  // Opens the toolbar on the whole screen and waits until it is viewable; the time that took.
  std::optional<std::chrono::nanoseconds> open_toolbar() {
    const auto started = steady_now();
    RecordingControl::open(context_, RecordingTarget{.kind = RecordingTargetKind::Screen,
                                                     .x = 0,
                                                     .y = 0,
                                                     .width = 1920,
                                                     .height = 1080,
                                                     .display_id = 1,
                                                     .window_id = std::nullopt,
                                                     .label = std::nullopt,
                                                     .from_all_in_one = false});
    RecordingControl* toolbar = RecordingControl::current(context_);
    if (toolbar == nullptr) return std::nullopt;
    const auto window = static_cast<xcb_window_t>(toolbar->winId());
    std::optional<std::chrono::nanoseconds> seen;
    (void)test::pump_until(
        [&] {
          if (!x_side_.viewable(window)) return false;
          seen = steady_now() - started;
          return true;
        },
        10s);
    return seen;
  }
  RecordingControl* toolbar() { return RecordingControl::current(context_); }
  // The centre of the toolbar's button `id` on the screen.
  std::optional<QPoint> button_centre(const char* id) {
    RecordingControl* t = toolbar();
    auto* button = t ? t->findChild<QAbstractButton*>(id) : nullptr;
    if (button == nullptr) return std::nullopt;
    return button->mapToGlobal(button->rect().center());
  }
  // Closes the toolbar (a running recording is discarded) and waits until the state is idle.
  void close_toolbar() {
    if (RecordingControl* t = toolbar()) {
      t->close_clicked();
      (void)test::pump_until(
          [&] { return toolbar() == nullptr && recording_state() == RecordingState::Idle; }, 20s);
    }
  }
  // The "screen-recorder" requests called `method`, oldest first.
  std::vector<test::LoggedRequest> requests(std::string_view method) const {
    std::vector<test::LoggedRequest> out;
    for (auto& r : test::read_fake_daemon_log(dir_.path()))
      if (r.module == "screen-recorder" && r.method == method) out.push_back(std::move(r));
    return out;
  }

 private:
  test::XvfbServer x_{1920, 1080};
  test::Openbox wm_;
  test::TempDir dir_;
  std::unique_ptr<QApplication> app_;
  AppContext context_;
  XSide x_side_{x_.display()};
  bool ok_ = false;
};

// One application for every case, as one run of the program has; `main` ends it.
std::unique_ptr<World>& world_slot() {
  static std::unique_ptr<World> made;
  return made;
}
World* world() {
  if (!world_slot()) world_slot() = std::make_unique<World>();
  return world_slot().get();
}

void report(benchmark::State& state, std::vector<double> values) {
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  state.counters["p50_ms"] = values[values.size() / 2];
  state.counters["max_ms"] = values.back();
}

void BM_OpenToToolbarMapped(benchmark::State& state) {
  World& w = *world();
  if (!w.ok()) return state.SkipWithError("no X server, window manager or daemon");
  std::vector<double> values;
  for (auto _ : state) {
    const auto took = w.open_toolbar();
    if (!took) return state.SkipWithError("the toolbar never showed");
    if (values.empty()) state.counters["first_ms"] = ms(*took);
    values.push_back(ms(*took));
    state.PauseTiming();
    w.close_toolbar();
    run_loop_for(200ms);
    state.ResumeTiming();
  }
  report(state, values);
}
BENCHMARK(BM_OpenToToolbarMapped)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_ClickToStartRequest(benchmark::State& state) {
  World& w = *world();
  if (!w.ok()) return state.SkipWithError("no X server, window manager or daemon");
  std::vector<double> values, traced;
  for (auto _ : state) {
    if (!w.open_toolbar()) return state.SkipWithError("the toolbar never showed");
    run_loop_for(300ms);  // settled, as a person's click comes
    const std::optional<QPoint> at = w.button_centre("recording-start");
    if (!at) return state.SkipWithError("no start button");
    const std::size_t before = w.requests("start").size();
    const auto sent = w.x_side().click(at->x(), at->y());
    if (!test::pump_until([&] { return w.requests("start").size() > before; }, 10s))
      return state.SkipWithError("no start request");
    const auto logged = w.requests("start").back().at;
    values.push_back(ms(logged - sent));
    if (auto line = test::wait_for_trace(w.trace(), "recording-control", "start", 1s)) {
      std::chrono::nanoseconds last{0};
      for (const auto& l : test::read_app_trace(w.trace()))
        if (l.kind == "recording-control" && l.detail == "start") last = l.at;
      traced.push_back(ms(logged - last));
    }
    (void)test::pump_until([&] { return w.toolbar() && w.toolbar()->recording(); }, 10s);
    w.close_toolbar();
  }
  report(state, values);
  if (!traced.empty()) state.counters["trace_ms"] = bench::median(traced);
}
BENCHMARK(BM_ClickToStartRequest)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_StopToEditorShown(benchmark::State& state) {
  World& w = *world();
  if (!w.ok()) return state.SkipWithError("no X server, window manager or daemon");
  const fs::path& recording = one_minute_1080p();
  std::vector<double> shown, framed;
  for (auto _ : state) {
    if (!w.open_toolbar()) return state.SkipWithError("the toolbar never showed");
    w.toolbar()->start_clicked();
    if (!test::pump_until([&] { return w.toolbar() && w.toolbar()->recording(); }, 10s))
      return state.SkipWithError("the recording did not start");
    // What the recorder would have published by the stop.
    const fs::path output = w.requests("start").back().params["outputPath"].get<std::string>();
    fs::copy_file(recording, output);
    run_loop_for(300ms);
    const std::optional<QPoint> at = w.button_centre("recording-stop");
    if (!at) return state.SkipWithError("no stop button");
    const auto sent = w.x_side().click(at->x(), at->y());
    VideoEditorWindow* editor = nullptr;
    if (!test::pump_until(
            [&] {
              for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* e = dynamic_cast<VideoEditorWindow*>(top);
                if (e != nullptr && e->project_path() == output.parent_path() && e->isVisible() &&
                    w.x_side().viewable(static_cast<xcb_window_t>(e->winId()))) {
                  editor = e;
                  return true;
                }
              }
              return false;
            },
            30s))
      return state.SkipWithError("no editor window");
    shown.push_back(ms(steady_now() - sent));
    if (test::pump_until([&] { return editor->frames_shown() > 0; }, 30s))
      framed.push_back(ms(steady_now() - sent));
    delete editor;
    run_loop_for(300ms);
  }
  state.counters["shown_ms"] = bench::median(shown);
  if (!framed.empty()) state.counters["frame_ms"] = bench::median(framed);
  state.counters["shown_max_ms"] = *std::max_element(shown.begin(), shown.end());
}
BENCHMARK(BM_StopToEditorShown)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_CpuWhileRecording(benchmark::State& state) {
  World& w = *world();
  if (!w.ok()) return state.SkipWithError("no X server, window manager or daemon");
  for (auto _ : state) {
    if (!w.open_toolbar()) return state.SkipWithError("the toolbar never showed");
    w.toolbar()->start_clicked();
    if (!test::pump_until([&] { return w.toolbar() && w.toolbar()->recording(); }, 10s))
      return state.SkipWithError("the recording did not start");
    run_loop_for(1s);
    const double cpu_before = cpu_seconds_of_this_process();
    const auto wall_before = steady_now();
    run_loop_for(20s);
    const double cpu = cpu_seconds_of_this_process() - cpu_before;
    const double wall = std::chrono::duration<double>(steady_now() - wall_before).count();
    state.counters["cpu_percent"] = 100 * cpu / wall;
    w.close_toolbar();
  }
}
BENCHMARK(BM_CpuWhileRecording)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace kestrova

// Its own main: the application, the servers and the daemon end before the process does.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kestrova::world_slot().reset();
  return 0;
}
