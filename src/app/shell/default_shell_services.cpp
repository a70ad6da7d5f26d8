/*
 * Fills the shell's function table, so that code holding an `AppContext` can open windows, start
 * captures and run updates through `context.services`. Some entries are the target functions
 * themselves; others are small adapters that fit the arguments or cover an absent part. The
 * adapters look up the capture coordinator and the native shell when they are called, so the table
 * can be built before either exists. Without a coordinator, some report the missing piece and
 * others quietly do nothing.
 */
#include "app/shell/default_shell_services.h"

#include <fmt/format.h>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include "app/capture/capture_coordinator.h"
#include "app/capture/capture_coordinator_parts.h"
#include "app/capture/capture_delivery.h"
#include "app/config/config_dir.h"
#include "app/context/app_context.h"
#include "app/runtime/main_thread.h"
#include "app/settings/settings_pages.h"
#include "app/shell/history_placement.h"
#include "app/shell/idle_reclaim.h"
#include "app/shell/native_shell.h"
#include "app/shell/tray_menu_window.h"
#include "app/shell/update_service.h"
#include "app/system/desktop_services.h"
#include "app/system/launch_at_login.h"
#include "app/windows/capture_preview/capture_preview_window.h"
#include "app/windows/editor/editor_open.h"
#include "app/windows/editor/editor_window.h"
#include "app/windows/history/history_window.h"
#include "app/windows/onboarding/onboarding_window.h"
#include "app/windows/pin/pin_window.h"
#include "app/windows/recording_control/recording_control.h"
#include "app/windows/settings/settings_window.h"
#include "app/windows/video_editor/video_editor_window.h"
#include "common/sync/thread_check.h"

namespace kestrova {

namespace {

void rebind_open_editors(AppContext& c) {
  // Editors build their keys when they open; the open ones rebuild theirs now.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // The cast yields null for other kinds of window, so they are passed over.
    if (auto* editor = dynamic_cast<EditorWindow*>(window)) editor->rebind_keys();
  }
  c.trace.line("keys", "bound");
}

void prewarm_overlay_or_report(AppContext& c) {
  if (c.capture) {
    c.capture->prewarm_area_overlay();
  } else {
    report_unavailable(c, "overlay", "the prewarmed area overlay", "prewarmed-overlay");
  }
}

// Hiding the tray icon is settled before the coordinator is looked at, so it works without one.
// Any other intent needs the coordinator; with none, nothing is run and the report names the
// action by its id.
void dispatch_tray_action(AppContext& c, TrayIntent intent, const IntentEvent& event) {
  // The tray's own confirmation; every other action goes to the capture coordinator.
  if (intent == TrayIntent::HideTrayIcon) {
    c.trace.line("action", tray_intent_id(intent));
    prompt_hide_tray_icon(c);
    return;
  }
  if (c.capture) {
    c.capture->dispatch_capture_action(intent, event);
    return;
  }
  const std::string what = fmt::format("the action \"{}\"", tray_intent_id(intent));
  report_unavailable(c, "capture", what, fmt::format("action {}", tray_intent_id(intent)));
}

// The chosen display travels as an index, so `tray_displays` has to list the displays in the order
// of `QGuiApplication::screens()` for the window to land on the right one.
void open_history_at_tray(AppContext& c, std::optional<TrayAnchor> anchor) {
  const std::vector<TrayDisplay> displays = tray_displays();
  const auto placement = history_window_bounds(anchor, displays);
  // Without a placement the screen is null and the rectangle is none. `value` also yields null for
  // an index past the end, as when the screen list is shorter than the list of displays.
  QScreen* display =
      placement ? QGuiApplication::screens().value(static_cast<qsizetype>(placement->display)) : nullptr;
  open_history_window(c, history_window_rect(placement), display);
}

// With no recording named, the editor receives an empty optional, not an empty path.
void open_recording_in_video_editor(AppContext& c, std::optional<std::string> recording) {
  std::optional<std::filesystem::path> path;
  if (recording) path = std::filesystem::path(*recording);
  VideoEditorWindow::open_after_load(c, std::move(path));
}

// The result says that the request was handed to a background task, not that the outline appeared.
// The task takes copies of the daemon handle and the two ids, so it reads nothing from `c` off the
// main thread.
bool outline_window_off_thread(AppContext& c, std::uint64_t window_id, std::optional<std::uint64_t> below) {
  // Sent off the main thread; a refusal only costs the outline.
  run_in_background([daemon = c.state.daemon, window_id, below] {
    RecordingOverlayShowWindowRequest request{window_id, std::nullopt, below};
    if (!daemon->request("recording-overlay", "showWindow", request.to_params()))
      fmt::print(stderr, "[recording-overlay] failed to outline window {}\n", window_id);
  });
  return true;
}

// Opens no overlay; it only says which one is unavailable. Any value other than `AllInOne` is
// worded as the area overlay.
void report_preview_overlay_unavailable(AppContext& c, PreviewOverlay overlay) {
  const bool all_in_one = overlay == PreviewOverlay::AllInOne;
  report_unavailable(c, "overlay", all_in_one ? "the all-in-one overlay" : "the area overlay",
                     all_in_one ? "overlay all-in-one" : "overlay area");
}

// True means that the coordinator was given the request; on false, `target` has not been passed
// on.
bool attach_next_capture(AppContext& c, std::uint8_t edge, EditorAttachTarget target) {
  if (!c.capture) {
    report_unavailable(c, "capture", "capture-and-attach", "editor-attach");
    return false;
  }
  // One attach can be pending at a time: an edge other than `kNoAttach` means an earlier request
  // still holds the slot, and it is kept rather than overwritten.
  if (c.capture->attach_edge() != coordinator_detail::kNoAttach) return false;
  c.capture->request_editor_attach(edge, std::move(target));
  return true;
}

}  // namespace

// One line per seam. A piece that lands replaces its line with the call into its code.
ShellServices default_shell_services() {
  // Designated initialisers must follow the order in which `ShellServices` declares its members,
  // so a new entry goes at its member's place, not simply at the end. The lambdas capture nothing;
  // their state comes from the context passed in.
  return ShellServices{
      .bind_keys = rebind_open_editors,
      .set_launch_at_login =
          [](AppContext& c, bool enable) {
            set_launch_at_login(enable);
            c.trace.line("startup", enable ? "launch-at-login on" : "launch-at-login off");
          },
      .start_native_shell = start_native_shell,
      .prewarm_area_overlay = prewarm_overlay_or_report,
      .run_periodic_update_checks = [](AppContext& c) { run_periodic_update_checks(c); },
      .arm_idle_reclaim = arm_idle_reclaim,
      .refresh_tray_menu = refresh_tray_menu,
      .dispatch_capture_action = dispatch_tray_action,
      .open_history = open_history_at_tray,
      .open_history_editor = open_history_item_in_editor,
      .open_settings = open_settings_window,
      .settings_page_for_slug = settings_page_for_slug,
      .open_onboarding = open_onboarding_window,
      .check_for_updates = run_update_check_step,
      .download_update = start_update_download,
      .install_update = apply_downloaded_update,
      .open_url = [](AppContext&, std::string url) { open_external_url(url); },
      .open_video_editor = open_recording_in_video_editor,
      .open_image_editor = open_image_in_editor,
      .open_decoded_image_editor = open_decoded_in_editor,
      .show_capture_preview = [](AppContext& c, std::string image) { show_capture(c, image, std::nullopt); },
      .show_saved_capture =
          [](AppContext& c, std::string image, std::optional<OneSlotChannel<bool>::Receiver> saving) {
            show_capture(c, image, std::move(saving));
          },
      .open_capture_preview = open_capture_preview,
      .close_idle_capture_preview = close_idle_capture_preview,
      .reposition_capture_preview = reposition_capture_preview,
      .open_pin = spawn_open_pin_window,
      .open_editor_pin =
          [](AppContext& c, QImage picture, std::function<void()> restore) {
            return open_pin_window(c, std::move(picture), std::move(restore));
          },
      .open_tray_menu = open_tray_menu,
      .open_recording_control = RecordingControl::open,
      .stop_recording = stop_from_capture_action,
      .show_recording_preview =
          [](AppContext& c, std::string folder, std::optional<OneSlotChannel<bool>::Receiver> saving) {
            show_recording_preview(c, folder, std::move(saving));
          },
      .set_pre_recording_escape_hotkey =
          [](AppContext& c, bool enabled) {
            // Only queues the command; the hotkey thread registers or releases Escape later.
            // Without a native shell there is no hotkey to switch.
            if (c.native_shell) c.native_shell->send(SetPreRecordingEscape{enabled});
          },
      .release_freeze_for_overlays = [](AppContext&) { return true; },
      .end_recording_overlays =
          [](AppContext& c) {
            if (c.capture) c.capture->dismiss_overlays_deferred();
          },
      .outline_recording_window = outline_window_off_thread,
      .show_recording_area =
          [](AppContext& c, const RecordingTarget& target) {
            if (c.capture) c.capture->show_recording_area(target);
          },
      .history_store = [](AppContext&) { return history_store_for(config_dir()); },
      .open_preview_overlay = report_preview_overlay_unavailable,
      .request_editor_attach = attach_next_capture,
  };
}

}  // namespace kestrova
