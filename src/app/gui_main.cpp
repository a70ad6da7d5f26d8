#include "app/gui_main.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "app/config/config_dir.h"
#include "app/gui_startup.h"
#include "app/intents/command_line.h"
#include "app/runtime/main_thread.h"
#include "app/shell/default_shell_services.h"
#include "app/system/installer_hooks.h"
#include "app/system/single_instance.h"
#include "common/sync/thread_check.h"
#include "platform/io/fd.h"
#include "platform/ipc/file_lock.h"
#include "platform/ipc/runtime_dir.h"
#include "platform/process/termination_signals.h"
#include "platform/thread/joinable_thread.h"
#include "platform/x11/display_probe.h"

namespace kestrova {
namespace {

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
      // The socket exists before the settings load: a later copy started meanwhile must find it, since it
      // gives up at once on a missing one. Its command waits in the channel until start-up drains it.
      ready_signal.wait();
    } else {
      fmt::print(stderr, "[single-instance] cannot start single-instance-ipc: {}\n", started.error());
    }
  }

  ui_thread_checker().bind_to_current_thread();  // this thread runs the application's event loop
  QApplication app(argc, argv);
  // Every pointer point reaches the editor's pen; its drags coalesce moves to one apply a frame themselves.
  QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
  app.setQuitOnLastWindowClosed(false);  // a resident application: it ends only when asked to
  std::unique_ptr<QSocketNotifier> signal_notifier;
  if (termination) {
    signal_notifier = std::make_unique<QSocketNotifier>(termination->fd(), QSocketNotifier::Read);
    QObject::connect(signal_notifier.get(), &QSocketNotifier::activated, &app, [&termination] {
      termination->drain();
      QCoreApplication::quit();
    });
  }

  int code = 0;
  {
    GuiSession session(app, channel, std::vector<std::string>(argv + 1, argv + argc),
                       default_shell_services());
    // Start-up runs once the event loop is up.
    QTimer::singleShot(0, &app, [&session] { session.run_gui_startup(); });
    code = app.exec();
    session.shut_down();
  }
  // A preview frame or file job may still be running; it must not meet the statics that exit destroys.
  wait_for_background_jobs(std::chrono::seconds(3));

  channel->close();
  if (server.joinable()) {
    server.request_stop();
    server.join();
  }
  return code;
}

}  // namespace

int run_gui(int& argc, char** argv) {
  platform::ignore_sigpipe();
  std::vector<std::string> args(argv, argv + argc);
  // The installer's hooks run alone and end the process: no instance lock, no window.
  if (auto hook = run_installer_hook(args)) return *hook;
  // Checked before the instance lock: a mistyped option must not start a copy or disturb the running one.
  if (auto option = unknown_option(std::span<const std::string>(args).subspan(1))) {
    fmt::print(stderr, "kestrova: unknown option {}\n{}\n", *option, kUsageLine);
    return 2;
  }

  std::uint64_t hash = instance_name_hash(config_dir());
  auto runtime_dir = platform::private_runtime_dir();
  if (!runtime_dir) {
    // A folder others could reach is no place for our lock and socket: do not start at all, and say why.
    fmt::print(stderr, "[single-instance] refusing the runtime folder: {}\n", runtime_dir.error());
    return 1;
  }
  std::filesystem::path socket = *runtime_dir / instance_pipe_name(hash);
  // Held until the process ends; close-on-exec, so the daemon child never keeps it.
  auto lock = platform::try_lock_file(*runtime_dir / instance_mutex_name(hash));
  if (!lock) {
    if (lock.error().kind == platform::FileLockError::Failed) {
      // Not another copy: something is wrong with the lock file itself.
      fmt::print(stderr, "[single-instance] cannot take the instance lock {}: {}\n",
                 (*runtime_dir / instance_mutex_name(hash)).string(),
                 platform::errno_text(lock.error().error));
      return 1;
    }
    // Only a lock held by a running copy hands over. Only a command the running copy accepted exits with
    // code 0; one it refused or never read is said so, with code 1: it must not look handed over.
    const InstanceCommand command = build_instance_command(args);
    // This copy knows the intent table too: a mistyped id gets the usage line here, where the user
    // typed it. The running copy still answers for itself (it refuses the id), which sets the exit code.
    if (const auto* intent = std::get_if<InstanceCommand::Intent>(&command.value);
        intent != nullptr && !tray_intent_from_id(intent->id)) {
      fmt::print(stderr, "{}\n", kIntentIdUsage);
    }
    const HandOverResult handed = send_instance_command(command, socket);
    std::fputs("[single-instance] another Kestrova ULVO instance is running — exiting\n", stderr);
    switch (handed.outcome) {
      case HandOver::Accepted:
        return 0;
      case HandOver::Refused:
        fmt::print(stderr, "[single-instance] the running instance refused the command line: {}\n",
                   handed.reason);
        return 1;
      case HandOver::NotDelivered:
        break;
    }
    fmt::print(stderr, "[single-instance] could not hand the command line to the running instance: {}\n",
               handed.reason);
    return 1;
  }
  return run_first_instance(argc, argv, socket);
}

}  // namespace kestrova
