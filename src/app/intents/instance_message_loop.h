#pragma once
// The main thread's side of the instance channel: what later copies (and the platform's open-files
// requests) hand over, acted on one command at a time in arrival order.

#include <memory>

#include "app/system/instance_channel.h"
#include "app/system/instance_command.h"

namespace kestrova {

struct AppContext;

// `Activate` brings a hidden tray icon back (turning `hideMenuBarIcon` off and saving it), or else opens
// the history; either way the application comes to the front. `OpenPaths` opens each path, `Intent`
// runs its intent. Each command is traced "instance {json}". Main thread.
void handle_instance_command(AppContext& context, const InstanceCommand& command);

// Main thread. From now on every send wakes the main thread, which drains `channel` into
// `handle_instance_command`. `context` must outlive the event loop; closing the channel ends the loop.
void run_instance_message_loop(AppContext& context, std::shared_ptr<InstanceChannel> channel);

}  // namespace kestrova
