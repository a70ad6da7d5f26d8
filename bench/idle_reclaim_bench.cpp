// The idle memory reclaim in a Qt process on a private X server: ten windows, each showing a 4K capture
// decoded through the shared image cache, are opened and closed; then the real reclaim runs (with its own
// 5 s wait) and the process is left idle. Counters: resident memory before and after the reclaim (MiB)
// and the CPU ticks of the idle minute after it (KESTROVA_IDLE_SECONDS shortens it). Then the whole
// application with the annotation editor opened and closed again and again (below).

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <unistd.h>
#include <xcb/xcb.h>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QImage>
#include <QTimer>

#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/daemon/daemon_client.h"
#include "app/daemon/daemon_command.h"
#include "app/shell/default_shell_services.h"
#include "app/shell/idle_reclaim.h"
#include "process_stats.h"
#include "support/app_trace.h"
#include "support/gui_sandbox.h"
#include "support/image_window.h"
#include "support/qt_app.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

void pump_for(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Waits in the event loop itself, so an idle process sleeps as it would in the application.
void idle_for(std::chrono::milliseconds span) {
  QTimer::singleShot(span, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
}

void BM_IdleAfterTenImageWindows(benchmark::State& state) {
  test::XvfbServer x(1920, 1080);
  if (!x.ok()) {
    state.SkipWithError("no Xvfb");
    return;
  }
  test::TempDir dir;
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ::setenv("KESTROVA_CONFIG_DIR", (dir.path() / "config").c_str(), 1);
  auto app = test::make_qt_app<QApplication>("xcb");
  AppContext context;
  context.app = app.get();
  context.services = default_shell_services();
  context.services.arm_idle_reclaim = [](AppContext&) {};
  auto settings = load_settings();
  if (!settings) {
    state.SkipWithError("no settings");
    return;
  }
  context.state.settings = *settings;
  context.state.daemon = DaemonClient::create(daemon_command());

  const std::string path = (dir.path() / "capture-4k.png").string();
  QImage capture(3840, 2160, QImage::Format_RGB32);
  capture.fill(Qt::darkMagenta);
  capture.save(QString::fromStdString(path));

  const int idle_seconds = bench::env_int("KESTROVA_IDLE_SECONDS", 60);
  for (auto _ : state) {
    pump_for(200ms);
    state.counters["rss_start_mib"] = bench::rss_mib(::getpid());
    for (int i = 0; i < 10; ++i) {
      auto* window = new test::ImageWindow(context.state.render_caches->images, path, QSize(1280, 720));
      window->show();
      pump_for(100ms);
      window->close();
      pump_for(50ms);
    }
    state.counters["rss_before_mib"] = bench::rss_mib(::getpid());
    IdleReclaimer reclaimer;  // the real 5 s wait and steps
    reclaimer.arm(context);
    idle_for(6s);
    state.counters["rss_after_mib"] = bench::rss_mib(::getpid());
    const long before = bench::cpu_ticks(::getpid());
    idle_for(std::chrono::seconds(idle_seconds));
    state.counters["idle_ticks"] = static_cast<double>(bench::cpu_ticks(::getpid()) - before);
    state.counters["idle_seconds"] = idle_seconds;
  }
}
BENCHMARK(BM_IdleAfterTenImageWindows)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The annotation editor opened on a 4K PNG and closed again, 25 times, in the real application under Xvfb:
// its proportional and resident memory at rest before the first open (after the start-up's own reclaim),
// and after the last close once the idle reclaim has run (aim: within 10 MiB of before). Each editor is
// asked for by a second instance, as a user's `kestrova shot.png` does, and closed as a window manager
// closes it (WM_DELETE_WINDOW). KESTROVA_EDITOR_ROUNDS changes the count.
std::string editor_window(const test::XvfbServer& x) {
  auto r = test::run_command({"xdotool", "search", "--onlyvisible", "--name", "^Kestrova$"}, x.env());
  return r.exit_code == 0 ? r.out.substr(0, r.out.find('\n')) : std::string();
}

bool ask_to_close(const test::XvfbServer& x, const std::string& window) {
  xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  auto atom = [c](const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  };
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = static_cast<xcb_window_t>(std::stoul(window));
  event.type = atom("WM_PROTOCOLS");
  event.data.data32[0] = atom("WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  xcb_flush(c);
  xcb_disconnect(c);
  return true;
}

std::size_t count_trace(const test::GuiSandbox& sandbox, std::string_view kind, std::string_view detail) {
  const auto lines = test::read_app_trace(sandbox.app_trace());
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const test::AppTraceLine& l) {
    return l.kind == kind && l.detail == detail;
  }));
}

// Waits until `kind detail` has been traced more than `seen` times.
bool wait_for_count(const test::GuiSandbox& sandbox, std::string_view kind, std::string_view detail,
                    std::size_t seen, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (count_trace(sandbox, kind, detail) > seen) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

void BM_EditorOpenedAndClosedInTheApplication(benchmark::State& state) {
  test::XvfbServer x(1920, 1080);
  if (!x.ok()) return state.SkipWithError("no Xvfb");
  test::GuiSandbox sandbox;
  std::filesystem::create_directories(sandbox.config_dir());
  std::ofstream(sandbox.config_dir() / "config.json") << R"({"onboarding": {"completed": true}})";
  const std::filesystem::path shot = sandbox.root() / "4k.png";
  if (test::run_command({"convert", "-size", "3840x2160", "gradient:#3366cc-#cc6633", "-swirl", "90",
                         "-alpha", "on", "-depth", "8", "PNG32:" + shot.string()})
          .exit_code != 0) {
    return state.SkipWithError("no 4K picture");
  }
  auto options = sandbox.gui_options();
  for (const auto& [k, v] : x.env()) options.env[k] = v;
  const int rounds = bench::env_int("KESTROVA_EDITOR_ROUNDS", 25);
  for (auto _ : state) {
    test::Subprocess app({KESTROVA_BINARY}, options);
    // The start-up's own reclaim: the application at rest before any editor.
    if (!wait_for_count(sandbox, "idle", "reclaim", 0, 30s))
      return state.SkipWithError("no start-up reclaim");
    std::this_thread::sleep_for(1s);
    const double pss_before = bench::rollup_mib(app.pid(), "Pss:"), rss_before = bench::rss_mib(app.pid());
    double rss_open_peak = 0;
    for (int i = 0; i < rounds; ++i) {
      const std::size_t shown = count_trace(sandbox, "window", "editor");
      test::Subprocess second({KESTROVA_BINARY, shot.string()}, options);
      (void)second.wait(20s);
      if (!wait_for_count(sandbox, "window", "editor", shown, 30s)) return state.SkipWithError("no editor");
      std::this_thread::sleep_for(300ms);  // the stage raster lands
      rss_open_peak = std::max(rss_open_peak, bench::rss_mib(app.pid()));
      const std::string window = editor_window(x);
      if (window.empty() || !ask_to_close(x, window)) return state.SkipWithError("no editor window to close");
      // The next open waits for this close, however slow a loaded machine makes it. A close asked for
      // while the window is still settling can go unheard: it is asked again, as a user clicks again.
      int waits = 0;
      for (std::string open = window; waits < 1200 && !(open = editor_window(x)).empty(); ++waits) {
        if (waits % 80 == 79) (void)ask_to_close(x, open);
        std::this_thread::sleep_for(25ms);
      }
      if (waits == 1200) return state.SkipWithError("the editor did not close");
    }
    const std::size_t reclaims = count_trace(sandbox, "idle", "reclaim");
    if (!wait_for_count(sandbox, "idle", "reclaim", reclaims, 30s)) return state.SkipWithError("no reclaim");
    std::this_thread::sleep_for(1s);
    const double pss_after = bench::rollup_mib(app.pid(), "Pss:"), rss_after = bench::rss_mib(app.pid());
    state.counters["rounds"] = rounds;
    state.counters["pss_before_mib"] = pss_before;
    state.counters["pss_after_mib"] = pss_after;
    state.counters["rss_before_mib"] = rss_before;
    state.counters["rss_open_peak_mib"] = rss_open_peak;
    state.counters["rss_after_mib"] = rss_after;
    state.counters["kept_rss_mib"] = rss_after - rss_before;
    state.counters["kept_pss_mib"] = pss_after - pss_before;
    if (const char* hold = std::getenv("KESTROVA_HOLD_SECONDS")) {
      std::fprintf(stderr, "application %d held\n", app.pid());
      std::this_thread::sleep_for(std::chrono::seconds(std::atoi(hold)));
    }
    ::kill(app.pid(), SIGTERM);
    (void)app.wait(20s);
  }
}
BENCHMARK(BM_EditorOpenedAndClosedInTheApplication)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace kestrova
