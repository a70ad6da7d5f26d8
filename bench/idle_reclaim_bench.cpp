// The idle memory reclaim in a Qt process on a private X server: ten windows, each showing a 4K capture
// decoded through the shared image cache, are opened and closed; then the real reclaim runs (with its own
// 5 s wait) and the process is left idle. Counters: resident memory before and after the reclaim (MiB)
// and the CPU ticks of the idle minute after it (KESTROVA_IDLE_SECONDS shortens it).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <unistd.h>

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
#include "support/image_window.h"
#include "support/qt_app.h"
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

}  // namespace
}  // namespace kestrova
