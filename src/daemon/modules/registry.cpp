/*
 * Creates the daemon's modules and passes ownership of each to the router. Some need nothing, some
 * take the UI thread, and others take the whole context or a bundle of services built from it.
 * What a module receives here is the place to look when its access to threads, answers or events
 * has to change.
 */
#include "daemon/modules/registry.h"

#include <memory>

#include "daemon/modules/camera_preview.h"
#include "daemon/modules/desktop_helper.h"
#include "daemon/modules/desktop_wallpaper.h"
#include "daemon/modules/freeze_screen.h"
#include "daemon/modules/media_devices.h"
#include "daemon/modules/ocr.h"
#include "daemon/modules/print.h"
#include "daemon/modules/qrcode.h"
#include "daemon/modules/recording_control.h"
#include "daemon/modules/recording_overlay.h"
#include "daemon/modules/screen_recorder/screen_recorder_module.h"
#include "daemon/modules/screenshot.h"
#include "daemon/modules/scroll_capture/scroll_capture_module.h"
#include "daemon/modules/timer_control.h"
#include "daemon/modules/window_selector.h"

namespace kestrova {

// One line per module, in registration order: every module of the contract, each answering a method it
// does not know with METHOD_NOT_FOUND (`unknown_method_error`).
void register_daemon_modules(Router& router, DaemonContext& context) {
  router.register_module(std::make_unique<OcrModule>());
  router.register_module(std::make_unique<QrCodeModule>());
  router.register_module(std::make_unique<DesktopHelperModule>());
  router.register_module(std::make_unique<DesktopWallpaperModule>());
  router.register_module(std::make_unique<FreezeScreenModule>(context));
  router.register_module(std::make_unique<TimerControlModule>(context.ui_thread()));
  router.register_module(std::make_unique<WindowSelectorModule>());
  router.register_module(std::make_unique<PrintModule>(context.ui_thread()));
  router.register_module(std::make_unique<RecordingOverlayModule>(context.ui_thread()));
  router.register_module(std::make_unique<RecordingControlModule>());
  // Besides the UI thread, this module takes what camera_preview_shared() returns, which is
  // fetched here and not through the context.
  router.register_module(std::make_unique<CameraPreviewModule>(context.ui_thread(), camera_preview_shared()));
  // Event sending is passed in as a function, so the module is given no context.
  router.register_module(std::make_unique<MediaDevicesModule>(
      [](std::string_view event, std::optional<Json> data) { emit_event(event, std::move(data)); }));
  // The bundle ties the recorder to the real answers, events and detached threads, and its worker
  // function keeps the UI thread object alive through a shared pointer.
  router.register_module(std::make_unique<ScreenRecorderModule>(daemon_screen_recorder_services(context)));
  router.register_module(std::make_unique<ScrollCaptureModule>(daemon_scroll_capture_services(context)));
  router.register_module(std::make_unique<ScreenshotModule>(context));
}

}  // namespace kestrova
