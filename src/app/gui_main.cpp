#include "app/gui_main.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <QApplication>
#include <QMetaObject>
#include <QSocketNotifier>

#include "app/config/appearance_mode.h"
#include "app/config/config_dir.h"
#include "app/config/settings_store.h"
#include "app/daemon/daemon_client.h"
#include "app/daemon/daemon_command.h"
#include "app/state/daemon_start_task.h"
#include "app/system/single_instance.h"
#include "app/theme/system_theme.h"
#include "app/theme/theme.h"
#include "app/ui/theme_change_loop.h"
#include "common/sync/thread_check.h"
#include "platform/io/fd.h"
#include "platform/ipc/file_lock.h"
#include "platform/ipc/runtime_dir.h"
#include "platform/process/termination_signals.h"
#include "platform/thread/detached_thread.h"
#include "platform/thread/joinable_thread.h"
#include "platform/x11/display_probe.h"

namespace kestrova {
namespace {

// A later copy: hand the command line to the first copy (when its socket is known) and leave.
int hand_over_to_first_instance(const std::vector<std::string>& args,
                                const std::optional<std::filesystem::path>& socket) {
  if (socket) send_instance_command(build_instance_command(args), *socket);
  std::fputs("[single-instance] another Kestrova ULVO instance is running — exiting\n", stderr);
  return 0;
}

// UI thread: what later copies handed over. The intent dispatch will take these over; for now they
// are logged.
void drain_instance_messages(InstanceChannel& channel) {
  KESTROVA_CHECK_UI_THREAD();
  for (const InstanceCommand& command : channel.drain()) {
    auto json = instance_command_to_json(command);
    if (json) fmt::print(stderr, "[single-instance] {}\n", *json);
  }
}

// Background work that nobody awaits (the per-request kind: no thread name).
void run_detached(std::move_only_function<void()> job) {
  if (auto started = platform::start_detached_thread({}, std::move(job)); !started) {
    fmt::print(stderr, "[startup] cannot start a background task: {}\n", started.error());
  }
}

// The first copy: serve the instance socket, then run the application until it quits.
int run_first_instance(int& argc, char** argv, const std::filesystem::path& socket) {
  // Qt's X11 platform aborts the process when no display answers: say what is missing instead.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !platform::x_display_reachable()) {
    const char* display = std::getenv("DISPLAY");
    fmt::print(stderr, "[startup] no X display answers (DISPLAY={}): Kestrova needs an X11 session\n",
               display && *display ? display : "unset");
    return 1;
  }
  // Before anything else, so a SIGINT or SIGTERM during start-up still ends the run cleanly.
  auto termination = platform::TerminationSignals::install();
  if (!termination) {
    fmt::print(stderr, "[single-instance] cannot watch SIGINT/SIGTERM: {}\n",
               platform::errno_text(termination.error()));
  }

  auto channel = std::make_shared<InstanceChannel>();
  platform::JoinableThread server;  // "single-instance-ipc"; stopped and joined before the application goes
  {
    std::promise<void> ready;
    std::future<void> ready_signal = ready.get_future();
    auto started = platform::start_joinable_thread(
        "single-instance-ipc", [socket, ready = std::move(ready), channel](std::stop_token stop) mutable {
          serve_instance_pipe(std::move(stop), socket, std::move(ready), channel);
        });
    if (started) {
      server = std::move(*started);
      ready_signal.wait();  // the socket exists before the UI starts
    } else {
      fmt::print(stderr, "[single-instance] cannot start single-instance-ipc: {}\n", started.error());
    }
  }
  // Served before the settings load: a later copy started meanwhile must find the socket, since it gives
  // up at once on a missing one. Its command waits in the channel until the application drains it.
  auto settings = load_settings();
  if (!settings) {
    fmt::print(stderr, "[settings] failed to load config: {}\n", settings.error().message);
    return 1;
  }

  ui_thread_checker().bind_to_current_thread();  // this thread runs the application's event loop
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);  // a resident application: it ends only when asked to
  std::unique_ptr<QSocketNotifier> signal_notifier;
  if (termination) {
    signal_notifier = std::make_unique<QSocketNotifier>(termination->fd(), QSocketNotifier::Read);
    QObject::connect(signal_notifier.get(), &QSocketNotifier::activated, &app, [&termination] {
      termination->drain();
      QCoreApplication::quit();
    });
  }
  channel->set_wake([&app, channel = channel.get()] {
    QMetaObject::invokeMethod(
        &app, [channel] { drain_instance_messages(*channel); }, Qt::QueuedConnection);
  });

  // The daemon starts in the background: its ready wait (up to 10 s) must not hold up the UI.
  std::shared_ptr<DaemonClient> daemon = DaemonClient::create(daemon_command());
  auto quitting = std::make_shared<std::atomic<bool>>(false);
  platform::JoinableThread daemon_start;
  {
    DaemonStartTask task{
        .daemon = daemon,
        .settings = *settings,
        .post_to_main_thread =
            [&app](std::move_only_function<void()> job) {
              auto shared_job = std::make_shared<std::move_only_function<void()>>(std::move(job));
              QMetaObject::invokeMethod(
                  &app, [shared_job] { (*shared_job)(); }, Qt::QueuedConnection);
            },
        .run_in_background = run_detached,
        .quitting = quitting,
    };
    auto started = platform::start_joinable_thread(
        {}, [task = std::move(task)]() mutable { run_daemon_start_task(std::move(task)); });
    if (started) {
      daemon_start = std::move(*started);
    } else {
      fmt::print(stderr, "[daemon] cannot start the daemon task: {}\n", started.error());
    }
  }

  const SettingsConfig snapshot = settings_snapshot(*settings);
  apply_theme(resolve_theme_mode(parse_appearance_mode(snapshot.appearance.mode)), snapshot.appearance.theme);
  auto [theme_sender, theme_receiver] = make_theme_change_channel();
  // "theme-watcher" and "contrast-watcher"; stopped and joined before the application goes.
  std::optional<SystemThemeWatchers> theme_watchers(std::in_place, theme_sender);
  run_theme_change_loop(
      &app, std::move(theme_receiver),
      ThemeChangeHooks{
          .appearance =
              [store = *settings] {
                SettingsConfig now = settings_snapshot(store);
                return AppearanceChoice{parse_appearance_mode(now.appearance.mode), now.appearance.theme};
              },
          .rebuild_tray_menu = {}});

  app.exec();

  // Changes still inside the writer's delay reach the disk before anything stops.
  flush_settings(*settings);
  // Shutdown also ends a ready wait still in progress, so the join below is short.
  *quitting = true;
  daemon->shutdown();
  daemon_start.join();
  theme_watchers.reset();

  channel->close();
  server.request_stop();
  server.join();
  return 0;
}

}  // namespace

int run_gui(int& argc, char** argv) {
  platform::ignore_sigpipe();
  std::vector<std::string> args(argv, argv + argc);

  std::uint64_t hash = instance_name_hash(config_dir());
  auto runtime_dir = platform::private_runtime_dir();
  if (!runtime_dir) {
    // A folder others could reach is no place for our lock and socket: do not start at all.
    fmt::print(stderr, "[single-instance] refusing the runtime folder: {}\n", runtime_dir.error());
    return hand_over_to_first_instance(args, std::nullopt);
  }
  std::filesystem::path socket = *runtime_dir / instance_pipe_name(hash);
  // Held until the process ends; close-on-exec, so the daemon child never keeps it.
  auto lock = platform::try_lock_file(*runtime_dir / instance_mutex_name(hash));
  if (!lock) {
    if (lock.error().kind == platform::FileLockError::failed) {
      fmt::print(stderr, "[single-instance] cannot take the instance lock: {}\n",
                 platform::errno_text(lock.error().error));
    }
    return hand_over_to_first_instance(args, socket);
  }
  return run_first_instance(argc, argv, socket);
}

}  // namespace kestrova
