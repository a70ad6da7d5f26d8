#pragma once
// The application's run once its single-instance check has passed: `run_gui_startup` builds the shared
// state and starts the service threads and loops in a fixed order, opens the first windows and acts on
// the command line; `shut_down` stops what it started when the event loop has ended.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/context/app_context.h"
#include "app/system/instance_channel.h"
#include "app/theme/system_theme.h"
#include "platform/thread/joinable_thread.h"

class QApplication;

namespace kestrova {

class GuiSession {
 public:
  // `arguments`: the command line after the program name. Nothing starts before `run_gui_startup`.
  GuiSession(QApplication& app, std::shared_ptr<InstanceChannel> instance_channel,
             std::vector<std::string> arguments, ShellServices services);
  GuiSession(const GuiSession&) = delete;
  GuiSession& operator=(const GuiSession&) = delete;
  ~GuiSession();

  // Main thread, once, from the running event loop. Only a settings file that cannot be loaded stops it:
  // "[settings] failed to load config: {}" and the event loop ends with exit code 1.
  void run_gui_startup();

  // Main thread, after the event loop: saves pending settings, ends the daemon, joins the start-up's
  // threads. Safe when start-up stopped early.
  void shut_down();

 private:
  void reconcile_launch_at_login(const SettingsConfig& settings);
  void open_onboarding(const SettingsConfig& settings);

  AppContext context_;  // main thread
  std::shared_ptr<InstanceChannel> instance_channel_;
  std::vector<std::string> arguments_;
  bool settings_loaded_ = false;
  // Set when quitting: a daemon start cut short by the shutdown is no failure.
  std::shared_ptr<std::atomic<bool>> quitting_ = std::make_shared<std::atomic<bool>>(false);
  platform::JoinableThread daemon_start_;                         // joined by shut_down
  std::optional<SystemThemeWatchers> theme_watchers_;  // "theme-watcher" and "contrast-watcher"
};

}  // namespace kestrova
