#include "app/gui_startup.h"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>
#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "app/capture/capture_coordinator.h"
#include "app/capture/capture_recovery.h"
#include "app/capture/recording_recovery.h"
#include "app/config/appearance_mode.h"
#include "app/config/config_dir.h"
#include "app/config/settings_store.h"
#include "app/daemon/daemon_command.h"
#include "app/history/pending_writes.h"
#include "app/intents/command_line.h"
#include "app/intents/instance_message_loop.h"
#include "app/runtime/main_thread.h"
#include "app/state/daemon_start_task.h"
#include "app/system/launch_at_login.h"
#include "app/system/notifications.h"
#include "app/system/update_rule.h"
#include "app/theme/fonts.h"
#include "app/theme/theme.h"
#include "app/ui/theme_change_loop.h"
#include "app/windows/editor/editor_open.h"
#include "app/windows/editor/unfinished_saves.h"
#include "common/text/utf8.h"
#include "platform/process/executable_path.h"
#include "platform/thread/joinable_thread.h"

namespace kestrova {
namespace {

// Calls `on_closed` after any top-level window has closed (the idle reclaim is armed then).
class WindowClosedWatch : public QObject {
 public:
  WindowClosedWatch(QObject* parent, std::function<void()> on_closed)
      : QObject(parent), on_closed_(std::move(on_closed)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow()) {
      // After the close has been handled, not inside it.
      post_to(this, [this] { on_closed_(); });
    }
    return false;
  }

 private:
  std::function<void()> on_closed_;
};

std::optional<std::filesystem::path> running_executable() {
  auto path = platform::executable_path();
  if (!path) return std::nullopt;
  return *path;
}

// A variable that is set but not UTF-8 counts as unset.
std::optional<std::string> text_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

GuiSession::GuiSession(QApplication& app, std::shared_ptr<InstanceChannel> instance_channel,
                       std::vector<std::string> arguments, ShellServices services)
    : instance_channel_(std::move(instance_channel)), arguments_(std::move(arguments)) {
  context_.app = &app;
  context_.services = std::move(services);
  context_.trace = AppTrace::from_environment();
  context_.notifier = make_desktop_notifier(context_.trace);
  context_.windows = WindowRegistry(context_.trace);
  context_.window_sizes = std::make_shared<WindowSizeStore>(window_state_path());
}

GuiSession::~GuiSession() {
  shut_down();
}

void GuiSession::run_gui_startup() {
  context_.trace.line("startup", "event-loop");
  // Closing any window arms the idle reclaim.
  context_.app->installEventFilter(
      new WindowClosedWatch(context_.app, [this] { context_.services.arm_idle_reclaim(context_); }));
  // Commands of later copies (waiting since the socket was served) are acted on from now on.
  run_instance_message_loop(context_, instance_channel_);

  // The one step that stops start-up.
  auto settings = load_settings();
  if (!settings) {
    fmt::print(stderr, "[settings] failed to load config: {}\n", settings.error().message);
    instance_channel_->close();
    QCoreApplication::exit(1);
    return;
  }
  settings_loaded_ = true;
  context_.state.settings = *settings;

  // The daemon starts in the background: its ready wait (up to 10 s) must not hold up the UI.
  context_.state.daemon = DaemonClient::create(daemon_command());
  context_.capture = CaptureCoordinator::create(context_, default_capture_services());
  {
    DaemonStartTask task{
        .daemon = context_.state.daemon,
        .settings = *settings,
        .post_to_main_thread =
            [](std::move_only_function<void()> job) { post_to_main_thread(std::move(job)); },
        .run_in_background = [](std::move_only_function<void()> job) { run_in_background(std::move(job)); },
        .quitting = quitting_,
    };
    auto started = platform::start_joinable_thread(
        {}, [task = std::move(task)]() mutable { run_daemon_start_task(std::move(task)); });
    if (started) {
      daemon_start_ = std::move(*started);
    } else {
      fmt::print(stderr, "[daemon] cannot start the daemon task: {}\n", started.error());
    }
  }

  // What an earlier run left unfinished when it died is published or cleaned up.
  recover_left_captures_in_background(*settings, context_.trace);
  recover_left_recordings_in_background(
      *settings, context_.trace, context_.notifier,
      context_.services.history_store ? context_.services.history_store(context_) : nullptr);
  restore_unfinished_saves_in_background(context_.trace, context_.notifier);

  // Theme.
  const SettingsConfig snapshot = settings_snapshot(*settings);
  const ThemeMode mode = resolve_theme_mode(parse_appearance_mode(snapshot.appearance.mode));
  if (auto fonts = register_embedded_fonts(); !fonts) {
    fmt::print(stderr, "[fonts] Geist could not be registered: {}\n", fonts.error());
  }
  apply_theme(mode, snapshot.appearance.theme);

  // Theme and contrast watchers, drained on the main thread.
  auto [theme_sender, theme_receiver] = make_theme_change_channel();
  theme_watchers_.emplace(theme_sender);  // a watcher that cannot start logs it; the application runs on
  run_theme_change_loop(
      context_.app, std::move(theme_receiver),
      ThemeChangeHooks{
          .appearance =
              [store = *settings] {
                SettingsConfig now = settings_snapshot(store);
                return AppearanceChoice{parse_appearance_mode(now.appearance.mode), now.appearance.theme};
              },
          // The tray icon is drawn light or dark.
          .rebuild_tray_menu = [this] { context_.services.refresh_tray_menu(context_); }});

  // The steps other pieces fill, always in this order: later ones read what earlier ones set up.
  context_.services.bind_keys(context_);
  reconcile_launch_at_login(snapshot);
  context_.services.start_native_shell(context_, snapshot);
  context_.services.prewarm_area_overlay(context_);
  if (update_check_allowed(running_executable(), text_variable("KESTROVA_DEV_UPDATE_VERSION"))) {
    context_.services.run_periodic_update_checks(context_);
  }
  open_onboarding(snapshot);
  const bool arm_reclaim = handle_command_line(context_, arguments_);
  if (arm_reclaim) context_.services.arm_idle_reclaim(context_);
  // An editor opened later then reads only its own entry of a large history.
  learn_history_layout_in_background(config_dir());
  context_.trace.line("startup", "done");
}

void GuiSession::reconcile_launch_at_login(const SettingsConfig& settings) {
  std::optional<std::string> exec;
  if (auto entry = autostart_entry_path()) exec = read_autostart_exec(*entry);
  switch (launch_at_login_action(settings.general.start_on_login, exec, running_executable())) {
    case LaunchAtLoginAction::Enable:
      context_.services.set_launch_at_login(context_, true);
      break;
    case LaunchAtLoginAction::Disable:
      context_.services.set_launch_at_login(context_, false);
      break;
    case LaunchAtLoginAction::None:
      break;
  }
}

void GuiSession::open_onboarding(const SettingsConfig& settings) {
  if (settings.onboarding.completed || settings.onboarding.skipped) return;
  if (context_.windows.focus_existing(WindowKind::Onboarding)) return;
  context_.services.open_onboarding(context_);
}

void GuiSession::shut_down() {
  instance_channel_->close();
  pending_editor_writes().wait();  // editors' documents on their way into the history
  if (settings_loaded_) {
    // Changes still inside the writer's delay reach the disk before anything stops.
    flush_settings(context_.state.settings);
    settings_loaded_ = false;
  }
  // Shutdown also ends a ready wait still in progress, so the join below is short.
  *quitting_ = true;
  if (context_.state.daemon) context_.state.daemon->shutdown();
  daemon_start_.join();
  theme_watchers_.reset();
  context_.native_shell.reset();
}

}  // namespace kestrova
