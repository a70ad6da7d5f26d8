/*
 * Connects the overlay host's events to the coordinator and supplies the default services that
 * carry out captures. Events reach the coordinator through weak pointers, so one that arrives
 * after its end does nothing. A pending editor attach is shared state: a request stores it and
 * starts an area capture, then it is either taken over by a caller or cleared, which shows the
 * editor again. Toggling the icons and quitting hand their waiting and daemon calls to a
 * background job, with a follow-up that gets the coordinator back.
 */
#include "app/capture/capture_coordinator.h"

#include <QCoreApplication>

#include "app/capture/area_overlay.h"
#include "app/capture/capture_coordinator_parts.h"
#include "app/capture/capture_delivery.h"
#include "app/capture/capture_handoff.h"
#include "app/capture/overlay_windows_qt.h"
#include "app/capture/screen_freeze.h"
#include "app/config/config_dir.h"
#include "app/config/settings_store.h"
#include "app/daemon/daemon_client.h"
#include "app/history/pending_writes.h"
#include "app/system/desktop_services.h"
#include "app/system/notifications.h"
#include "app/system/platform_capability.h"
#include "common/sync/thread_check.h"
#include "platform/x11/ewmh.h"

namespace kestrova {
namespace coordinator_detail {

// Also reads the remembered screenshot target. Unknown or empty text gives Area, so an unexpected
// setting still yields a usable target.
CaptureTarget parse_recording_target(std::string_view text) {
  if (text == "window") return CaptureTarget::Window;
  if (text == "screen") return CaptureTarget::FullScreen;
  return CaptureTarget::Area;
}

Capability recording_target_capability(CaptureTarget target) {
  switch (target) {
    case CaptureTarget::Window:
      return Capability::WindowCapture;
    case CaptureTarget::FullScreen:
      return Capability::ScreenCapture;
    default:
      return Capability::AreaCapture;
  }
}

// The whole display in device pixels, as the daemon records it, whichever road picked it.
RecordingTarget screen_recording_target(const DisplayBounds& display) {
  const CaptureRect rect = display_capture_target(display);
  return RecordingTarget{.kind = RecordingTargetKind::Screen,
                         .x = rect.x,
                         .y = rect.y,
                         .width = rect.width,
                         .height = rect.height,
                         .display_id = display.id,
                         .window_id = std::nullopt,
                         .label = std::nullopt,
                         .from_all_in_one = false};
}

}  // namespace coordinator_detail

using namespace coordinator_detail;

CaptureServices default_capture_services() {
  // One road for every capture, so deliveries (and the history) keep their order.
  auto road = std::make_shared<std::shared_ptr<AreaCaptureRoad>>();
  // The road is made on first use, because it needs a context and none is at hand here. The lambda
  // is copied into two services, so the pointer sits in a shared cell: whichever service runs
  // first fills it for both, and the context of later calls is then ignored.
  auto road_of = [road](AppContext& c) {
    if (!*road)
      *road = AreaCaptureRoad::create(c, CaptureDelivery::create(c, default_delivery_services(config_dir())));
    return *road;
  };
  return CaptureServices{
      .overlays = make_qt_overlay_host(),
      // Desktop icons can be hidden only while a desktop window exists: a desktop without icons never
      // holds up a capture.
      .supports =
          [](Capability capability) {
            // The platform's answer comes first, so the desktop window is looked up only where
            // icons are supported at all.
            if (!platform_supports(capability)) return false;
            return capability != Capability::DesktopIcons || platform::desktop_window_exists();
          },
      .confirm_selection =
          [road_of](AppContext& c, ConfirmedSelection selection) {
            road_of(c)->confirm_selection(handoff_of_display(std::move(selection)));
          },
      .open_recording_control =
          [](AppContext& c, const DisplayBounds& display) {
            c.services.open_recording_control(c, screen_recording_target(display));
          },
      .recording_is_active = recording_is_active,
      .quit_application = [] { QCoreApplication::quit(); },
      .capture_window = [road_of](AppContext& c,
                                  PickedWindow window) { road_of(c)->capture_window(std::move(window)); },
      .open_url = [](std::string_view url) { open_external_url(url); },
  };
}

std::shared_ptr<CaptureCoordinator> CaptureCoordinator::create(AppContext& context,
                                                               CaptureServices services) {
  KESTROVA_CHECK_UI_THREAD();
  // The object must be owned by a shared pointer before the callbacks below can take weak ones, so
  // the wiring happens here and not in the constructor.
  auto coordinator =
      std::shared_ptr<CaptureCoordinator>(new CaptureCoordinator(context, std::move(services)));
  // The parameter has been moved from, so the host is reached through the member. Without a host
  // no events are wired.
  if (coordinator->services_.overlays) {
    coordinator->services_.overlays->on_escape = [weak = std::weak_ptr(coordinator)](OverlayId) {
      if (auto self = weak.lock()) {
        // Escape in an area overlay: an editor-attach capture gives the editor back, then the cycle ends.
        self->clear_attach();
        // Comes after the attach is cleared, so the editor's callback has already run when the
        // overlays close.
        self->close_capture_overlays();
      }
    };
    coordinator->services_.overlays->on_confirm =
        [weak = std::weak_ptr(coordinator)](OverlayId, const DisplayRegion& region, CaptureMode mode) {
          // The host belongs to the coordinator's own services; a shared pointer stored in its
          // callbacks could keep the coordinator alive through itself.
          if (auto self = weak.lock()) self->confirm_overlay_selection(region, mode);
        };
    coordinator->services_.overlays->on_pick_window = [weak = std::weak_ptr(coordinator)](
                                                          OverlayId, const WindowInfo& window,
                                                          const DisplayBounds& display, CaptureMode mode) {
      if (auto self = weak.lock()) self->pick_window(window, display, mode);
    };
    coordinator->services_.overlays->on_window_list_needed = [weak = std::weak_ptr(coordinator)](
                                                                 OverlayId id, std::uint64_t generation) {
      // The generation travels with the request so that the overlay can drop a list that answers
      // an older one.
      if (auto self = weak.lock()) self->fetch_window_list(id, generation);
    };
    coordinator->services_.overlays->on_color_frame_needed = [weak = std::weak_ptr(coordinator)](
                                                                 OverlayId id, std::uint64_t generation,
                                                                 const DisplayBounds& display) {
      // Tagged like the window list: a picture that arrives after the picker stopped or started
      // again no longer matches and is dropped.
      if (auto self = weak.lock()) self->capture_color_frame(id, generation, display);
    };
    coordinator->services_.overlays->on_color_picked = [weak = std::weak_ptr(coordinator)](
                                                           OverlayId, const std::string& color) {
      if (auto self = weak.lock()) self->copy_picked_color(color);
    };
    coordinator->services_.overlays->remembered_targets = [weak = std::weak_ptr(coordinator)] {
      // Screenshot target first, record target second. This default stands when the coordinator is
      // gone or remembering is switched off.
      std::pair<CaptureTarget, CaptureTarget> targets{CaptureTarget::Area, CaptureTarget::Area};
      auto self = weak.lock();
      if (!self) return targets;
      const SettingsConfig settings = settings_snapshot(self->context_.state.settings);
      if (settings.all_in_one.remember_choices) {
        targets = {parse_recording_target(settings.all_in_one.last_targets.screenshot),
                   parse_recording_target(settings.all_in_one.last_targets.record)};
      }
      return targets;
    };
    coordinator->services_.overlays->on_all_in_one_choice = [weak = std::weak_ptr(coordinator)](
                                                                AllInOneMode mode, CaptureTarget target) {
      if (auto self = weak.lock()) self->remember_all_in_one_choice(mode, target);
    };
    coordinator->services_.overlays->on_pick_display =
        [weak = std::weak_ptr(coordinator)](OverlayId, const DisplayBounds& display, CaptureMode mode) {
          auto self = weak.lock();
          if (!self) return;
          // Only a recording needs a target to control; other modes take the display directly.
          if (mode != CaptureMode::Recording) {
            self->pick_display(display, true);
            return;
          }
          self->open_recording_control_for(screen_recording_target(display), true);
        };
    // Wired only while tracing is on; otherwise the host's trace callback is left as it was.
    if (context.trace.enabled()) {
      // Holds a plain reference with no weak check, so the context must outlive the host's use of
      // this callback.
      coordinator->services_.overlays->trace = [&trace = context.trace](std::string_view kind,
                                                                        std::string_view detail) {
        trace.line(kind, detail);
      };
    }
  }
  return coordinator;
}

// The context is kept by reference and must outlive the coordinator.
CaptureCoordinator::CaptureCoordinator(AppContext& context, CaptureServices services)
    : context_(context), services_(std::move(services)) {}

// An unset service falls back to the bare platform answer, without the desktop window test that
// the default service adds for icons.
bool CaptureCoordinator::supports(Capability capability) const {
  return services_.supports ? services_.supports(capability) : platform_supports(capability);
}

// The caller's wish, the platform and the settings must all agree; the settings are asked last,
// and only if the first two say yes.
bool CaptureCoordinator::freeze_requested(bool wanted) const {
  return wanted && supports(Capability::FreezeScreen) &&
         capture_freeze_requested(context_.state.settings, true);
}

bool CaptureCoordinator::hide_icons_enabled() const {
  return supports(Capability::DesktopIcons) && hide_desktop_icons_enabled(context_.state.settings);
}

// Without a notifier the message is dropped silently.
void CaptureCoordinator::notify(std::string_view title, std::string_view message) {
  if (context_.notifier) show_notification(*context_.notifier, title, message);
}

void CaptureCoordinator::clear_attach() {
  KESTROVA_CHECK_UI_THREAD();
  if (attach_edge_ == kNoAttach) return;
  // The edge is reset and the target emptied before the callback runs, so a callback that requests
  // a new attach is not refused, and its request is not wiped afterwards. A repeated call returns
  // early, so each request's callback runs here at most once.
  attach_edge_ = kNoAttach;
  if (auto reappear = std::exchange(attach_target_, {}).show_again) reappear();
}

void CaptureCoordinator::request_editor_attach(std::uint8_t edge, std::function<void()> reappear) {
  KESTROVA_CHECK_UI_THREAD();
  request_editor_attach(edge, EditorAttachTarget{.show_again = std::move(reappear), .add_image_layer = {}});
}

void CaptureCoordinator::request_editor_attach(std::uint8_t edge, EditorAttachTarget target) {
  KESTROVA_CHECK_UI_THREAD();
  // The first request wins: while one is pending, another leaves the stored edge and target
  // untouched and starts no capture.
  if (attach_edge_ != kNoAttach) return;
  // Stored before the capture starts, so that whatever ends the capture finds the request in
  // place.
  attach_edge_ = edge;
  attach_target_ = std::move(target);
  start_area_capture(CaptureMode::EditorAttach);
}

std::optional<std::pair<std::uint8_t, EditorAttachTarget>> CaptureCoordinator::take_attach() {
  KESTROVA_CHECK_UI_THREAD();
  if (attach_edge_ == kNoAttach) return std::nullopt;
  // Passes the request to the caller without running show_again, which is from now on the caller's
  // to use. The edge is reset too, so a later clear does nothing and a new request is accepted.
  return std::pair{std::exchange(attach_edge_, kNoAttach), std::exchange(attach_target_, {})};
}
// ---- toggle and quit

void CaptureCoordinator::toggle_icons() {
  // Listed before the job registers its own cleanup below; in the other order the job could wait
  // for itself and never finish.
  std::vector<PendingCleanup> cleanups = pending_capture_cleanups();
  in_background(
      [daemon = context_.state.daemon, cleanups = std::move(cleanups),
       cleanup = register_capture_cleanup()]() mutable {
        // Earlier cleanups finish first, so the toggle acts on the state they leave and not on one
        // still changing.
        for (const PendingCleanup& pending : cleanups) pending.wait();
        toggle_desktop_icons(*daemon);
        // Completed only after the toggle, so that whoever waits on this entry sees the finished
        // change.
        cleanup.complete();
        return true;
      },
      [](CaptureCoordinator& self, bool) {
        if (self.context_.services.refresh_tray_menu) self.context_.services.refresh_tray_menu(self.context_);
      });
}

void CaptureCoordinator::quit() {
  // A false answer abandons the quit before the overlays are dismissed or the job starts.
  if (!close_desktop_icons()) return;
  dismiss_overlays_deferred();
  // The job holds its own daemon and settings and does not touch the coordinator. The application
  // is told to quit in the follow-up, once the saving and the daemon's shutdown are done.
  in_background(
      [daemon = context_.state.daemon, settings = context_.state.settings] {
        run_quit_job(daemon, settings);
        return true;
      },
      [](CaptureCoordinator& self, bool) {
        if (self.services_.quit_application) self.services_.quit_application();
      });
}

// The order matters: the icons are released while the daemon still runs, then pending editor
// documents and settings are written, and the daemon goes last. Blocks until the writes are done.
// Without a daemon the writes still happen.
void run_quit_job(const std::shared_ptr<DaemonClient>& daemon, const SettingsStore& settings) {
  // The result is ignored so that a failed release does not keep the documents and settings from
  // being saved.
  if (daemon) (void)release_desktop_icons(*daemon, IconsOwner::Quit);
  // An editor closed just before keeps its document.
  pending_editor_writes().wait();
  flush_settings(settings);
  // Writes the quit line (its failure skips the grace), ends and reaps the child, fails waiting calls.
  if (daemon) daemon->shutdown();
}

}  // namespace kestrova
