/*
 * Carries commands from the instance channel to the main thread and acts on them there. The wake
 * callback only posts a task; that task drains the channel and passes each command to
 * handle_instance_command, which reuses the command line's own functions for paths and intents.
 */
#include "app/intents/instance_message_loop.h"

#include <QApplication>

#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/intents/command_line.h"
#include "app/runtime/main_thread.h"

namespace kestrova {

void handle_instance_command(AppContext& context, const InstanceCommand& command) {
  if (context.trace.enabled()) {
    auto json = instance_command_to_json(command);
    context.trace.line("instance", json ? *json : "?");
  }
  if (std::holds_alternative<InstanceCommand::Activate>(command.value)) {
    if (settings_snapshot(context.state.settings).general.hide_menu_bar_icon) {
      // Starting the application again is how a user gets a hidden tray icon back.
      update_settings(context.state.settings,
                      [](SettingsConfig& config) { config.general.hide_menu_bar_icon = false; });
      context.services.refresh_tray_menu(context);
    } else {
      context.services.open_history(context, std::nullopt);
    }
    activate_application(context);
  } else if (const auto* open = std::get_if<InstanceCommand::OpenPaths>(&command.value)) {
    for (const std::string& path : open->paths) open_path_argument(context, path);
  } else if (const auto* intent = std::get_if<InstanceCommand::Intent>(&command.value)) {
    run_intent_argument(context, intent->id, intent->extra);
  }
}

void run_instance_message_loop(AppContext& context, std::shared_ptr<InstanceChannel> channel) {
  // The channel keeps the callback, so a strong pointer in it would form a cycle and the channel
  // would never be freed. The posted task has to lock the weak pointer because the channel may be
  // gone by the time it runs.
  std::weak_ptr<InstanceChannel> weak = channel;
  channel->set_wake([&context, weak] {
    post_to(context.app, [&context, weak] {
      auto channel = weak.lock();
      if (!channel) return;
      for (const InstanceCommand& command : channel->drain()) handle_instance_command(context, command);
    });
  });
}

}  // namespace kestrova
