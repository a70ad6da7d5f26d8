#pragma once
// The seams through which the shell reaches steps and windows that other parts of the application
// provide: one member per step or window, listed once in `default_shell_services`. A piece that is not
// built yet logs that it is not available (and traces "unavailable {what}") and does nothing else; a
// missing window is never faked. Start-up calls the steps in a fixed order whether they are filled or not.
//
// Main thread only, like the windows they open. Tests bind recording fakes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/config/settings_config.h"
#include "app/context/recording_state.h"
#include "app/render/images.h"
#include "app/system/tray_intent.h"
#include "common/sync/one_slot_channel.h"

class QImage;
class QObject;

namespace kestrova {

struct AppContext;
class HistoryStore;

// The tray icon's rectangle in physical pixels, when the tray knows it.
struct TrayAnchor {
  float x = 0, y = 0, width = 0, height = 0;
};

// Where an intent came from: hotkeys at the tray and tray clicks carry the icon's bounds; the command
// line and second instances carry none.
struct IntentEvent {
  std::optional<TrayAnchor> tray_bounds;
  std::uint32_t user_time = 0;  // the X server time of a hotkey's press; 0 when Qt saw the event itself
};

// The editor that asked for an attachment: shown again whichever way the capture ends; `add_image_layer`
// (a "data:image/png;base64," text, the image's size, the edge) is false when the editor has gone.
struct EditorAttachTarget {
  std::function<void()> show_again;
  std::function<bool(const std::string& data_url, double width, double height, std::uint8_t edge)>
      add_image_layer;
};

// The overlay that `--preview-overlay` opens, with its preset selection in logical pixels.
enum class PreviewOverlay : std::uint8_t { Area, AllInOne };

struct ShellServices {
  // Start-up steps, in start-up's order.
  // The editor keys from the settings; called again when the keymap setting changes, which rebinds the
  // open editors. The overlay's Escape is the overlay's own.
  std::function<void(AppContext&)> bind_keys;
  std::function<void(AppContext&, bool enable)> set_launch_at_login;  // writes or removes the autostart entry
  std::function<void(AppContext&, const SettingsConfig&)> start_native_shell;  // tray icon and hotkeys
  std::function<void(AppContext&)> prewarm_area_overlay;
  std::function<void(AppContext&)> run_periodic_update_checks;
  std::function<void(AppContext&)> arm_idle_reclaim;
  // Sends the tray its new state; nothing while there is no tray.
  std::function<void(AppContext&)> refresh_tray_menu;

  // Every intent source ends here (tray, hotkeys, command line, second instances, overlay buttons).
  std::function<void(AppContext&, TrayIntent, const IntentEvent&)> dispatch_capture_action;

  // Window openers. The single-instance kinds focus an open window instead of opening another.
  // Next to the tray icon at `anchor` (physical pixels), or centred without one; closes an open one.
  std::function<void(AppContext&, std::optional<TrayAnchor> anchor)> open_history;
  // The history's "open" of a screenshot: the image decoded and its document read in the background, then,
  // on the main thread while `requester` lives, an editor when `still_wanted()` holds; `done(opened)` last.
  std::function<void(AppContext&, std::string image, QObject* requester, std::function<bool()> still_wanted,
                     std::function<void(bool opened)> done)>
      open_history_editor;
  std::function<void(AppContext&, std::size_t page)> open_settings;
  // The index of the first visible settings page whose slug is `slug`.
  std::function<std::optional<std::size_t>(std::string_view slug)> settings_page_for_slug;
  std::function<void(AppContext&)> open_onboarding;
  // The About page's update actions: a check unless one may not start now, the download of an available
  // release, the hand-over to a downloaded installer. Each does nothing in a status it does not apply to.
  std::function<void(AppContext&)> check_for_updates;
  std::function<void(AppContext&)> download_update;
  std::function<void(AppContext&)> install_update;
  // An outside web page in the desktop's browser (only http and https links leave the application).
  std::function<void(AppContext&, std::string url)> open_url;
  std::function<void(AppContext&, std::optional<std::string> recording)> open_video_editor;
  std::function<void(AppContext&, std::string image, bool activate)> open_image_editor;
  // A delivered capture, decoded already (off the main thread), in a new editor with the empty document.
  std::function<void(AppContext&, std::string image,
                     std::expected<render::DecodedImage, render::ImageDecodeError> decoded)>
      open_decoded_image_editor;
  std::function<void(AppContext&, std::string image)> show_capture_preview;
  // A delivered screenshot's card; `saving` closes once its history and clipboard steps are done.
  std::function<void(AppContext&, std::string image, std::optional<OneSlotChannel<bool>::Receiver> saving)>
      show_saved_capture;
  // An empty capture preview, opened while an area is captured so it is ready when the file arrives.
  std::function<void(AppContext&)> open_capture_preview;
  // Closes a capture preview that was never shown and holds no card.
  std::function<void(AppContext&)> close_idle_capture_preview;
  // Moves an open capture preview to the configured corner of the configured display.
  std::function<void(AppContext&)> reposition_capture_preview;
  std::function<void(AppContext&, std::string image)> open_pin;
  // The editor's finished picture (device pixels) in a pin; closing the pin runs `restore`, which opens the
  // editor again. False when no pin opened.
  std::function<bool(AppContext&, QImage picture, std::function<void()> restore)> open_editor_pin;
  // Next to the tray icon at `anchor` (physical pixels), or centred without one.
  std::function<void(AppContext&, std::optional<TrayAnchor> anchor)> open_tray_menu;
  // The recording toolbar on `target`; an open toolbar that waits takes the new target.
  std::function<void(AppContext&, RecordingTarget target)> open_recording_control;
  // The running recording stops and is kept (the tray's and the hotkey's stop).
  std::function<void(AppContext&)> stop_recording;
  // A finished recording's project folder shown in the capture preview; its card saves until every sender
  // of `saving` is gone (the job writing its state and history entry ended).
  std::function<void(AppContext&, std::string project_folder,
                     std::optional<OneSlotChannel<bool>::Receiver> saving)>
      show_recording_preview;

  // What the recording control asks of the shell and the capture flow.
  // Plain Escape as a hotkey while a toolbar waits to start.
  std::function<void(AppContext&, bool enabled)> set_pre_recording_escape_hotkey;
  // Releases the capture overlays' frozen screen; false when it stayed frozen.
  std::function<bool(AppContext&)> release_freeze_for_overlays;
  // The capture overlays close and forget the outlined window.
  std::function<void(AppContext&)> end_recording_overlays;
  // Outlines the recorded window, stacked below `below` (the toolbar's X window); false when refused.
  std::function<bool(AppContext&, std::uint64_t window_id, std::optional<std::uint64_t> below)>
      outline_recording_window;
  // Area overlays still open show the recorded rectangle (device pixels).
  std::function<void(AppContext&, const RecordingTarget&)> show_recording_area;
  // The history store of the run's configuration folder, used from background work.
  std::function<std::shared_ptr<HistoryStore>(AppContext&)> history_store;
  std::function<void(AppContext&, PreviewOverlay)> open_preview_overlay;
  // Capture-and-attach from an editor: the next area capture goes to `target` at `edge` (1 left, 2 right,
  // 3 top, 4 bottom). False, with nothing started, while another such request is pending.
  std::function<bool(AppContext&, std::uint8_t edge, EditorAttachTarget target)> request_editor_attach;
};

// What a seam without its piece does: "[{tag}] {what} is not available yet" on standard error and
// "unavailable {trace_detail}" in the trace.
void report_unavailable(AppContext& context, std::string_view tag, std::string_view what,
                        std::string_view trace_detail);

// The history store the windows delete through: `history_store`'s when the shell gives one (tests give
// their own), else the one of the configuration folder.
[[nodiscard]] std::shared_ptr<HistoryStore> app_history_store(AppContext& context);

}  // namespace kestrova
