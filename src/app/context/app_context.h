#pragma once
// What the application's main-thread code reaches: the shared handles of the run, the seams to other
// pieces and the shell's services. Made once by start-up and passed down by reference; it lives as long
// as the event loop runs. Main thread only, unless a member says otherwise.

#include <memory>

#include "app/config/settings_store.h"
#include "app/context/generation_ledger.h"
#include "app/context/shell_services.h"
#include "app/context/window_registry.h"
#include "app/context/window_sizes.h"
#include "app/daemon/daemon_client.h"
#include "app/render/render_caches.h"
#include "app/runtime/app_trace.h"
#include "app/update/update_state.h"

class QApplication;

namespace kestrova {

class NativeShell;
class Notifier;
class CaptureCoordinator;

// The shared state that background work may copy and use from any thread.
struct AppState {
  std::shared_ptr<DaemonClient> daemon;
  SettingsStore settings;
  std::shared_ptr<GenerationLedger> ledger = GenerationLedger::create();
  // What the raster pipeline caches; work that draws in the background holds its own reference.
  std::shared_ptr<render::RenderCaches> render_caches = std::make_shared<render::RenderCaches>();
};

struct AppContext {
  QApplication* app = nullptr;
  AppState state;
  ShellServices services;
  std::shared_ptr<Notifier> notifier;  // any thread
  AppTrace trace;                      // any thread
  WindowRegistry windows;
  std::shared_ptr<WindowSizeStore> window_sizes;  // any thread
  std::shared_ptr<NativeShell> native_shell;      // tray icon and hotkeys; none until start-up installs it
  std::shared_ptr<CaptureCoordinator> capture;    // the capture flow; made by start-up
  // The self-update status; shared with the download thread.
  std::shared_ptr<UpdateState> updates = std::make_shared<UpdateState>();
};

// Brings the application to the front, ignoring other applications (traced "activate"): its latest window
// (`front_window`), else a plain window of its that shows, raised and focused.
void activate_application(AppContext& context);

// Any thread: on the main thread, an idle capture preview closes, then the notification shows.
void post_notification(AppContext& context, std::string title, std::string message);

}  // namespace kestrova
