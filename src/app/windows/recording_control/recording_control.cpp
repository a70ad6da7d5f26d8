/*
 * Places the recording toolbar, holds its choices and runs its device menus. The free functions at
 * the top are the rules, computed from their arguments, and the class applies them to its state.
 * Daemon calls run in the background; those whose answer matters post it to the main thread, where
 * a `QPointer` tells whether the toolbar still exists. `busy_` marks a call under way, and a stop
 * or recorder error that arrives meanwhile is held until `set_busy(false)`. Closing takes several
 * steps: `dismiss` closes the widget, while its callers also remove it from the window registry
 * and end the rest of the recording UI.
 */
#include "app/windows/recording_control/recording_control.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>

#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/history/history_store.h"
#include "app/naming/naming_pattern.h"
#include "app/runtime/main_thread.h"
#include "app/system/desktop_services.h"
#include "app/system/media_permissions.h"
#include "app/system/notifications.h"
#include "app/ui/menu_host.h"
#include "app/ui/message_dialog.h"
#include "app/ui/window_chrome.h"
#include "app/ui/window_options.h"
#include "app/video/auto_zoom.h"
#include "app/video/project/editor_state.h"
#include "app/video/project/project_folder.h"
#include "app/video/state_file.h"
#include "common/expected.h"
#include "common/sync/thread_check.h"
#include "platform/clock/local_time.h"

namespace kestrova {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTitle = "Kestrova recording controls";

// Pairs each display's device bounds with its logical work area. Only the size is scaled, the
// origin stays as Qt reports it: a 1920 × 1080 screen with scale 2 gets bounds of 3840 × 2160.
std::vector<ToolbarDisplay> current_displays() {
  std::vector<ToolbarDisplay> out;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect g = screen->geometry();
    const double scale = display_scale_factor(*screen);
    out.push_back(
        ToolbarDisplay{QRect(g.topLeft(), (QSizeF(g.size()) * scale).toSize()), display_work_area(*screen)});
  }
  return out;
}

// The index counts in the order of `QGuiApplication::screens()`, the same order `current_displays`
// uses. No index, or one past the end, means the primary screen.
QScreen* screen_at(std::optional<std::size_t> index) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (!index || *index >= static_cast<std::size_t>(screens.size())) return QGuiApplication::primaryScreen();
  return screens.at(static_cast<qsizetype>(*index));
}

}  // namespace

// ---- rules ----

std::uint32_t start_delay_seconds(double setting) {
  // NaN would pass through the clamp, and converting it to an integer is undefined. Finite
  // settings are rounded and held to 0 to 10: 2.5 gives 3, -1 gives 0 and 12 gives 10.
  if (!std::isfinite(setting)) return 0;
  return static_cast<std::uint32_t>(std::clamp(std::round(setting), 0.0, 10.0));
}

// An override wins over everything else. Otherwise parts are added up: a recording with a label
// and no camera at its start takes 400 + 140 - 48 = 492.
float toolbar_content_width(const ToolbarWidthInput& input) {
  if (input.width_override) return *input.width_override;
  float width = input.recording ? 400.0f : 236.0f;
  if (input.has_label) width += 140.0f;
  if (input.recording && !input.camera_enabled_at_start) width -= 48.0f;
  return width;
}

// Finds the display that holds the target's centre, so an area across two displays goes to the one
// with its middle. A centre on no display falls back to the first; only an empty list gives no
// index. The 64-bit sums cannot overflow for 32-bit coordinates.
std::optional<std::size_t> toolbar_display(const RecordingTarget& target,
                                           const std::vector<ToolbarDisplay>& displays) {
  if (displays.empty()) return std::nullopt;
  const std::int64_t cx = std::int64_t{target.x} + target.width / 2;
  const std::int64_t cy = std::int64_t{target.y} + target.height / 2;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const QRect& r = displays[i].device_bounds;
    if (cx >= r.x() && cx < std::int64_t{r.x()} + r.width() && cy >= r.y() &&
        cy < std::int64_t{r.y()} + r.height())
      return i;
  }
  return 0;
}

// The window is wider than its content, at least 332 px. On a 1920 px wide work area at the
// origin, content of 236 starts at 842 and the window 48 px before it, at 794, with its top at 20.
QRect toolbar_bounds(float content_width, ToolbarExtra extra, const RecordingTarget& target,
                     const std::vector<ToolbarDisplay>& displays) {
  QRectF area(0, 0, 1920, 1080);
  if (auto index = toolbar_display(target, displays)) area = displays[*index].work_area;
  const double w = content_width;
  const double window_width = std::max(w, 300.0) + 32.0;
  const double x = std::round(area.left() + (area.width() - w) * 0.5) - std::round((window_width - w) * 0.5);
  const double y = area.top() + 20.0;
  // A device menu needs the tallest window and takes precedence over a countdown.
  // `toggle_device_menu` and `show_pending_device_menu` test for this same 300, so the numbers
  // must change together.
  const int height = extra == ToolbarExtra::Menu ? 300 : extra == ToolbarExtra::Countdown ? 148 : 52;
  return QRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(window_width), height);
}

// An empty pattern means the default one. Trailing dots are cut from the expanded name, so that
// "clip.." does not end up with dots in front of the folder's extension.
std::string recording_project_name(const std::string& pattern) {
  const std::string_view used = pattern.empty() ? kDefaultNamingPattern : std::string_view(pattern);
  std::string name = expand_naming_pattern(used, kRecordingKindWord, "", platform::local_time_now());
  while (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// Creating the folder is itself the test for a free name, so two recordings started at once cannot
// both get it. For the name "clip" it tries "clip.kestrova", then "clip 2.kestrova", and so on.
std::expected<fs::path, std::string> create_recording_project(const fs::path& recordings,
                                                              const std::string& name) {
  auto failure = [&](const std::error_code& ec) {
    return std::unexpected(
        fmt::format("Could not create a recording project in {}. {}", recordings.string(), ec.message()));
  };
  std::error_code ec;
  // A recordings folder that already exists is no error here.
  fs::create_directories(recordings, ec);
  if (ec) return failure(ec);
  for (std::uint64_t n = 1;; ++n) {
    const fs::path folder =
        recordings / (n == 1 ? name + ".kestrova" : fmt::format("{} {}{}", name, n, ".kestrova"));
    // For a folder that already exists this returns false and leaves `ec` clear. Only a real error
    // ends the loop, or an unwritable folder would be retried for ever.
    if (fs::create_directory(folder, ec)) return folder;
    if (ec) return failure(ec);
    // The name is taken: try the next number.
  }
}

// The all-in-one flow keeps its own remembered choices, apart from the recording settings. With
// remembering turned off it starts from the defaults of `RecordingChoices`.
RecordingChoices initial_recording_choices(const SettingsConfig& settings, bool from_all_in_one) {
  if (from_all_in_one) {
    if (!settings.all_in_one.remember_choices) return RecordingChoices{};
    const AllInOneRecordingChoices& c = settings.all_in_one.recording;
    return RecordingChoices{c.system_audio, c.mic_enabled, c.camera_enabled};
  }
  return RecordingChoices{settings.recording.system_audio, settings.recording.mic_enabled,
                          settings.recording.camera.enabled};
}

// What is switched on comes from the toolbar's choices, while the device ids, the frame rate and
// the phone come from the settings. A device that was picked but not stored is therefore not part
// of the request.
ScreenRecorderStartRequest build_start_request(const RecordingTarget& target, const RecordingChoices& choices,
                                               const SettingsConfig& settings,
                                               const fs::path& project_folder) {
  ScreenRecorderStartRequest r;
  r.x = target.x;
  r.y = target.y;
  r.width = target.width;
  r.height = target.height;
  r.display_id = target.display_id;
  r.window_id = target.window_id;
  r.include_audio = choices.system_audio;
  r.mic_enabled = choices.microphone;
  r.mic_device_id = settings.recording.selected_mic_id;
  r.camera_enabled = choices.camera;
  r.camera_device_id = settings.recording.camera.selected_device_id;
  r.keyboard_enabled = true;
  r.frame_rate = settings.recording.frame_rate;
  r.output_path = screen_video_path(project_folder).string();
  if (const auto& phone = settings.recording.ios_device) {
    r.ios_device_id = phone->id;
    r.ios_device_name = phone->name;
  }
  return r;
}

// Puts the preview 302 px in from the target's right and bottom sides. A 1920 × 1080 target at the
// origin gives (1618, 778); a target smaller than 302 px uses its own left or top.
std::pair<std::int32_t, std::int32_t> default_camera_preview_position(const RecordingTarget& target) {
  return {target.x + std::max(target.width - 302, 0), target.y + std::max(target.height - 302, 0)};
}

// A closed target is reported only if nothing else went wrong, as another error says more.
// `events` must not be empty, because the fallback reads its first element.
RecorderErrorEvent pick_recorder_error(const std::vector<RecorderErrorEvent>& events) {
  for (const RecorderErrorEvent& e : events)
    if (e.code != "TARGET_CLOSED") return e;
  return events.front();
}

// Other events give no value. For an error event, a missing or non-string field keeps its default,
// so there is a message even when the data is not an object.
std::optional<RecorderErrorEvent> read_recorder_error(std::string_view event, const Json& data) {
  if (event != "screen-recorder:error") return std::nullopt;
  RecorderErrorEvent out{.code = "", .message = "Recording failed"};
  if (data.is_object()) {
    if (auto it = data.find("code"); it != data.end() && it->is_string()) out.code = it->get<std::string>();
    if (auto it = data.find("message"); it != data.end() && it->is_string())
      out.message = it->get<std::string>();
  }
  return out;
}

// Builds the rows in a fixed order: the switch, the system default, then the devices as listed.
// The default row is marked when no device is selected, even if the default device is also listed
// by name.
std::vector<DeviceMenuRow> device_menu_rows(const DeviceMenuInput& input) {
  const bool camera = input.kind == MediaDeviceKind::Camera;
  std::vector<DeviceMenuRow> rows;
  rows.push_back(DeviceMenuRow{.role = DeviceMenuRow::Role::Switch,
                               .label = camera ? "Camera" : "Microphone",
                               .marked = input.enabled,
                               .disabled = false,
                               .device = std::nullopt});
  // While recording the camera cannot change: only the one in use stays choosable.
  const bool narrowed = camera && input.recording;
  // With nothing selected, the default device is the one in use. If neither id is known, a
  // recording disables every listed camera.
  const std::optional<std::string> in_use = input.selected_id ? input.selected_id : input.default_id;
  std::string default_label = "System Default";
  // The default's name is added only when its id is in the list; otherwise the row reads just
  // "System Default".
  if (input.default_id) {
    for (const MediaDevice& d : input.devices) {
      if (d.id != *input.default_id) continue;
      default_label = fmt::format("System Default ({})", device_shown_label(d));
      break;
    }
  }
  // During a recording the default camera's row stays usable if nothing is selected or if the
  // selected camera is the default one, since neither case changes the camera.
  rows.push_back(
      DeviceMenuRow{.role = DeviceMenuRow::Role::Default,
                    .label = std::move(default_label),
                    .marked = !input.selected_id,
                    .disabled = narrowed && input.selected_id && input.selected_id != input.default_id,
                    .device = std::nullopt});
  for (const MediaDevice& d : input.devices) {
    std::string shown = device_shown_label(d);
    rows.push_back(DeviceMenuRow{.role = DeviceMenuRow::Role::Device,
                                 .label = shown,
                                 .marked = input.selected_id == d.id,
                                 .disabled = narrowed && in_use != d.id,
                                 .device = MediaDevice{d.id, shown}});
  }
  return rows;
}

// ---- the toolbar ----

RecordingControl::RecordingControl(AppContext& context, RecordingTarget target)
    : context_(context), target_(std::move(target)) {
  // One snapshot serves all the fields below, so they agree with each other even if the settings
  // change meanwhile.
  const SettingsConfig settings = settings_snapshot(context_.state.settings);
  choices_ = initial_recording_choices(settings, target_.from_all_in_one);
  selected_microphone_id_ = settings.recording.selected_mic_id;
  selected_camera_id_ = settings.recording.camera.selected_device_id;
  device_menu_.on_change = [this] { render(); };
  setObjectName("recording-control");
  setAttribute(Qt::WA_TranslucentBackground);
}

RecordingControl::~RecordingControl() {
  // A toolbar that goes away with the application still lets go of the recorder's listeners.
  recorder_event_subscription_.reset();
  camera_preview_subscription_.reset();
  if (recorder_errors_) recorder_errors_->close();
}

// Null when no toolbar is registered or the registered window is of another type.
RecordingControl* RecordingControl::current(AppContext& context) {
  return dynamic_cast<RecordingControl*>(context.windows.get(WindowKind::RecordingControl));
}

// Points an open toolbar at the new target if `retarget` accepts it, and otherwise builds a new
// one. Nothing happens while a recording is active. The new window is fully set up before it is
// shown, and enters the registry only after the opening steps have run.
void RecordingControl::open(AppContext& context, RecordingTarget target) {
  KESTROVA_CHECK_UI_THREAD();
  if (recording_is_active()) return;
  // The service is optional; without it the toolbar opens with no Escape hotkey.
  auto escape = [&context](bool on) {
    if (context.services.set_pre_recording_escape_hotkey)
      context.services.set_pre_recording_escape_hotkey(context, on);
  };
  if (RecordingControl* open = current(context)) {
    if (open->retarget(target)) {
      escape(true);
      return;
    }
    (void)context.windows.take(WindowKind::RecordingControl);
  }

  auto* toolbar = new RecordingControl(context, std::move(target));
  const QRect bounds = toolbar->computed_bounds();
  QScreen* screen = screen_at(toolbar_display(toolbar->target_, current_displays()));
  WindowOptions options = popup_window_options(QRectF(bounds), screen, PopupFlags{.focus = false});
  options.title = std::string(kTitle);
  // The window flag and the geometry are still to be set, and changing a flag on a visible widget
  // hides it.
  options.show = false;
  apply_window_options(*toolbar, options);
  // The capture overlays bypass the window manager, which stacks its own windows under them: the toolbar
  // opened over an overlay that waits around the chosen area bypasses it too, so it maps on top.
  toolbar->setWindowFlag(Qt::X11BypassWindowManagerHint, true);
  toolbar->setWindowTitle(QString::fromUtf8(kTitle.data(), static_cast<qsizetype>(kTitle.size())));
  toolbar->render();
  toolbar->setGeometry(bounds);
  toolbar->fit_window();
  // X11 cannot keep a window out of what is recorded: the toolbar shows in display and area recordings.
  fmt::print(stderr, "[recording-control] failed to exclude toolbar from capture\n");
  show_window_uncloaked(*toolbar, false);

  toolbar->opening_.camera_on = toolbar->choices_.camera;
  toolbar->opening_.recording_running = false;
  toolbar->opening_.all_in_one_group = toolbar->target_.from_all_in_one;
  // The callbacks hold a `QPointer`, because the toolbar may be deleted before they are called.
  toolbar->opening_.show_pending_device_menu = [t = QPointer<RecordingControl>(toolbar)] {
    if (t) t->show_pending_device_menu();
  };
  // A toolbar that is gone counts as success, so no preview error is reported for it.
  toolbar->opening_.show_camera_preview = [t = QPointer<RecordingControl>(toolbar)] {
    return t ? t->show_camera_preview() : std::expected<void, std::string>{};
  };
  finish_recording_control_open(toolbar->opening_, *toolbar, context);
  // The opening steps may have changed the camera's state, so the choice takes over their result
  // and is drawn again.
  toolbar->choices_.camera = toolbar->opening_.camera_on;
  toolbar->render();

  context.windows.insert(WindowKind::RecordingControl, toolbar);
  context.trace.line("recording-control", fmt::format("open {}x{}+{}+{}", bounds.width(), bounds.height(),
                                                      bounds.x(), bounds.y()));
  if (context.trace.enabled()) {
    const RecordingTarget& t = toolbar->target_;
    context.trace.line(
        "recording-control",
        fmt::format("target {}x{}+{}+{} window {} label {}", t.width, t.height, t.x, t.y,
                    t.window_id ? std::to_string(*t.window_id) : "none", t.label.value_or("")));
  }
  // The hotkey is grabbed only if the toolbar is still registered, or nothing would be left to let
  // it go.
  if (context.windows.is_open(WindowKind::RecordingControl)) escape(true);
}

// False means this toolbar cannot take the target. During a recording it stays as it is; when the
// target comes from the other flow it is dismissed as well, and the caller has to remove it from
// the registry.
bool RecordingControl::retarget(const RecordingTarget& target) {
  if (recording_) return false;
  // The two flows load and store their choices separately, so a toolbar filled from one cannot
  // carry on for the other.
  if (target.from_all_in_one != target_.from_all_in_one) {
    hide_camera_preview();
    dismiss();
    return false;
  }
  target_ = target;
  // A preview on screen has to follow the target. The window itself is refitted at once, without
  // waiting for the daemon.
  if (camera_preview_shown_) {
    const auto [x, y] = default_camera_preview_position(target_);
    Json params = Json::object();
    params["x"] = x;
    params["y"] = y;
    set_busy(true);
    // The position goes into a cell shared with the task and guarded by its lock, so it can be
    // recorded even after the toolbar is gone. It is written only when the daemon has accepted the
    // move, so a failure keeps the old position.
    run_in_background([daemon = context_.state.daemon, params = std::move(params),
                       cell = camera_preview_position_, self = QPointer<RecordingControl>(this), x = x,
                       y = y]() mutable {
      auto moved = daemon->ensure_running();
      if (moved) moved = daemon->camera_preview_call("update", std::move(params));
      if (!moved) {
        fmt::print(stderr, "[recorder] camera-preview update failed: {}\n", moved.error().display());
      } else {
        std::lock_guard guard(cell->lock);
        cell->position = std::pair{x, y};
      }
      // Posted after success and failure alike, or the toolbar would stay busy for good.
      post_to_main_thread([self] {
        if (self) self->set_busy(false);
      });
    });
  }
  fit_window();
  render();
  return true;
}

// Unlike `open`, nothing here builds a replacement when the flow differs, so the overlays and the
// Escape hotkey are ended too.
bool RecordingControl::apply_recording_target(const RecordingTarget& target) {
  if (recording_) return false;
  if (target.from_all_in_one != target_.from_all_in_one) {
    hide_camera_preview();
    dismiss();
    (void)context_.windows.take(WindowKind::RecordingControl);
    end_recording_ui();
    return false;
  }
  return retarget(target);
}

QRect RecordingControl::computed_bounds(bool menu) const {
  const float width =
      toolbar_content_width(ToolbarWidthInput{.recording = recording_,
                                              .has_label = target_.label.has_value(),
                                              .camera_enabled_at_start = camera_enabled_at_start_,
                                              .width_override = std::nullopt});
  const ToolbarExtra extra = menu                ? ToolbarExtra::Menu
                             : countdown_active_ ? ToolbarExtra::Countdown
                                                 : ToolbarExtra::None;
  return toolbar_bounds(width, extra, target_, current_displays());
}

// Without an argument, the height allows for a menu that is visible or still waiting to be shown.
// Callers that have just changed the menu pass the answer themselves.
void RecordingControl::fit_window(std::optional<bool> menu) {
  const QRect bounds = computed_bounds(menu.value_or(pending_device_menu_ || device_menu_.is_visible()));
  if (geometry() == bounds) return;
  setGeometry(bounds);
}

void RecordingControl::notify(std::string_view title, std::string message) {
  if (context_.notifier) show_notification_with_detail(*context_.notifier, title, std::move(message));
}

// Ending a call also clears `stopping_` and schedules whatever was held back. The zero timer
// belongs to this widget, so it does not fire once the toolbar is deleted.
void RecordingControl::set_busy(bool busy) {
  busy_ = busy;
  if (!busy) {
    stopping_ = false;
    // The answer's own handler runs first: it may start the next call or end the recording.
    if (stop_waiting_ || waiting_error_) QTimer::singleShot(0, this, [this] { run_waiting(); });
  }
  render();
}

// If another call has begun since the timer was set, everything stays held, and the end of that
// call schedules this again. The error goes first, because handling it may already stop the
// recording.
void RecordingControl::run_waiting() {
  if (busy_) return;
  if (auto event = std::exchange(waiting_error_, std::nullopt))
    apply_recorder_error(*event, waiting_error_generation_);
  // A stop the error started is the waiting one too; an ended recording has nothing left to stop.
  if (std::exchange(stop_waiting_, false) && recording_ && !busy_) stop_recording(false);
}

// Closes the widget but leaves the registry alone. Work that compares its number with these two
// counters can tell from the change that it is out of date.
void RecordingControl::dismiss() {
  ++task_generation_;
  ++countdown_generation_;
  countdown_active_ = false;
  countdown_seconds_.reset();
  hide_camera_preview();
  close();
}

// Ignored during a call. While recording, a close means stop, and the toolbar stays for now;
// otherwise the whole recording UI is taken down.
void RecordingControl::close_clicked() {
  if (busy_) return;
  if (recording_) {
    stop_recording(true);
    return;
  }
  dismiss();
  (void)context_.windows.take(WindowKind::RecordingControl);
  end_recording_ui();
}

// Returns whether there was a menu to close, which lets Escape close a menu without also closing
// the toolbar. A menu still waiting for its window to grow counts too.
bool RecordingControl::close_open_menu() {
  if (pending_device_menu_) {
    pending_device_menu_.reset();
    fit_window(false);
    render();
    return true;
  }
  if (device_menu_.is_open()) {
    device_menu_.close();
    fit_window(false);
    return true;
  }
  return false;
}

// ---- device menus ----

void RecordingControl::toggle_device_menu(MediaDeviceKind kind, const std::string& anchor_id) {
  // A second click on the same selector closes its menu. Otherwise the request is stored and the
  // window grown to menu height. The menu is shown right away if the window is tall enough; if
  // not, the request waits for a later `show_pending_device_menu`.
  KESTROVA_CHECK_UI_THREAD();
  if ((pending_device_menu_ && pending_device_menu_->anchor_id == anchor_id) ||
      device_menu_.is_open_with_id(anchor_id)) {
    pending_device_menu_.reset();
    if (device_menu_.is_open()) device_menu_.close();
    fit_window(false);
    render();
    return;
  }
  // The other selector's menu gives way to this one.
  if (device_menu_.is_open()) device_menu_.close();
  pending_device_menu_ = PendingDeviceMenu{kind, anchor_id};
  fit_window(true);
  if (height() >= 300) show_pending_device_menu();
  render();
}

void RecordingControl::show_pending_device_menu() {
  // The height is tested before the request is taken, so a window that is still too low leaves it
  // pending.
  if (height() < 300) return;
  std::optional<PendingDeviceMenu> pending = std::exchange(pending_device_menu_, std::nullopt);
  if (!pending) return;
  device_menu_.toggle(menu_placement_options(pending->anchor_id), device_menu_items(pending->kind));
  if (!device_menu_.is_open_with_id(pending->anchor_id)) return;
  // The menu first shows the devices already held, so it opens without waiting for the daemon.
  // Raising the number makes answers to earlier requests stale.
  refresh_device_list(pending->kind, ++device_list_generation_, pending->anchor_id);
}

// Turns the rule's rows into menu items with actions. The camera or microphone fields are chosen
// once by kind, so both menus share this code.
std::vector<MenuItem> RecordingControl::device_menu_items(MediaDeviceKind kind) {
  const bool camera = kind == MediaDeviceKind::Camera;
  const std::vector<DeviceMenuRow> rows =
      device_menu_rows(DeviceMenuInput{.kind = kind,
                                       .devices = camera ? cameras_ : microphones_,
                                       .default_id = camera ? default_camera_id_ : default_microphone_id_,
                                       .selected_id = camera ? selected_camera_id_ : selected_microphone_id_,
                                       .enabled = camera ? choices_.camera : choices_.microphone,
                                       .recording = recording_});
  std::vector<MenuItem> items;
  for (const DeviceMenuRow& row : rows) {
    // A chosen row closes the menu, then acts.
    std::function<void()> act;
    switch (row.role) {
      case DeviceMenuRow::Role::Switch:
        act = [this, camera] {
          if (camera) {
            set_camera_enabled(!choices_.camera);
          } else {
            set_microphone(!choices_.microphone, selected_microphone_id_);
          }
        };
        break;
      case DeviceMenuRow::Role::Default:
        act = [this, kind] { select_device(kind, std::nullopt); };
        break;
      case DeviceMenuRow::Role::Device:
        // The device is copied into the action because `rows` ends with this function, while the
        // item lives on.
        act = [this, kind, device = *row.device] { select_device(kind, device); };
        break;
    }
    MenuItem item = MenuItem::item(row.label, [this, act = std::move(act)] {
      (void)close_open_menu();
      act();
    });
    item.disabled = row.disabled;
    // A trailing check keeps every label on one edge.
    item.trailing_check = row.marked;
    items.push_back(std::move(item));
  }
  return items;
}

// The task holds its own copy of the daemon handle and touches the toolbar only back on the main
// thread.
void RecordingControl::refresh_device_list(MediaDeviceKind kind, std::uint64_t number,
                                           std::string anchor_id) {
  run_in_background([daemon = context_.state.daemon, self = QPointer<RecordingControl>(this), kind, number,
                     anchor_id = std::move(anchor_id)]() mutable {
    auto result = daemon->list_media_devices({kind});
    post_to_main_thread(
        [self, kind, number, anchor_id = std::move(anchor_id), result = std::move(result)]() mutable {
          if (self) self->apply_device_list(kind, number, anchor_id, std::move(result));
        });
  });
}

void RecordingControl::apply_device_list(MediaDeviceKind kind, std::uint64_t number,
                                         const std::string& anchor_id,
                                         std::expected<MediaDeviceLists, DaemonError> result) {
  KESTROVA_CHECK_UI_THREAD();
  // Only the latest request counts: if the microphone menu was opened after the camera's, the
  // camera's late answer is dropped.
  if (number != device_list_generation_) return;
  if (!result) {
    fmt::print(stderr, "[devices] list failed: {}\n", result.error().display());
    return;
  }
  const bool camera = kind == MediaDeviceKind::Camera;
  std::vector<MediaDevice>& held = camera ? cameras_ : microphones_;
  std::optional<std::string>& held_default = camera ? default_camera_id_ : default_microphone_id_;
  std::vector<MediaDevice>& fresh = camera ? result->cameras : result->microphones;
  std::optional<std::string>& fresh_default =
      camera ? result->default_camera_id : result->default_microphone_id;
  // An unchanged list leaves the open menu alone instead of rebuilding it under the pointer.
  if (fresh == held && fresh_default == held_default) return;
  held = std::move(fresh);
  held_default = std::move(fresh_default);
  // The new list is kept in either case, but the menu is reopened only if this same selector's
  // menu is still showing.
  if (device_menu_.is_open_with_id(anchor_id)) {
    device_menu_.open(menu_placement_options(anchor_id), device_menu_items(kind));
  }
  render();
}

// Choosing a device also switches its kind on. No device means the system default, stored as an
// empty id and name. Settings are written only after the change was applied.
void RecordingControl::select_device(MediaDeviceKind kind, std::optional<MediaDevice> device) {
  KESTROVA_CHECK_UI_THREAD();
  std::optional<std::string> id = device ? std::optional(device->id) : std::nullopt;
  std::optional<std::string> name = device ? std::optional(device->label) : std::nullopt;
  if (kind == MediaDeviceKind::Camera) {
    // The camera is fixed during a recording, so the row can only turn on the one in use and no
    // selection is stored.
    if (recording_) {
      set_camera_enabled(true);
      return;
    }
    // The new id is set before the call so that it is already in force while the camera starts;
    // the callback puts the old one back if that fails.
    std::optional<std::string> old = std::exchange(selected_camera_id_, id);
    set_camera_enabled(true, [this, id, name, old = std::move(old)](bool applied) {
      if (!applied) {
        selected_camera_id_ = old;
        render();
        return;
      }
      update_settings(context_.state.settings, [&](SettingsConfig& s) {
        s.recording.camera.selected_device_id = id;
        s.recording.camera.selected_device_name = name;
      });
      render();
    });
    return;
  }
  set_microphone(true, id, [this, id, name](bool applied) {
    // A microphone chosen during a recording applies to that recording only and leaves the stored
    // choice as it was.
    if (!applied || recording_) return;
    update_settings(context_.state.settings, [&](SettingsConfig& s) {
      s.recording.selected_mic_id = id;
      s.recording.selected_mic_name = name;
    });
  });
}

// Escape first closes an open menu and only with none open closes the toolbar. During a recording
// it does nothing more, so a stray key cannot end it.
void RecordingControl::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Escape) {
    QWidget::keyPressEvent(event);
    return;
  }
  if (close_open_menu()) return;
  if (!recording_) close_clicked();
}

// Undoes what surrounds the toolbar: the hotkey, the daemon's overlay and the application's own
// overlays. The services are optional and each is tested first.
void RecordingControl::end_recording_ui() {
  AppContext& c = context_;
  if (c.services.set_pre_recording_escape_hotkey) c.services.set_pre_recording_escape_hotkey(c, false);
  // The overlay is hidden only through a daemon whose process is alive. The request runs in the
  // background and its result is dropped, so closing does not wait for it.
  if (c.state.daemon && c.state.daemon->child_alive()) {
    run_in_background([daemon = c.state.daemon] { (void)daemon->request("recording-overlay", "hide"); });
  }
  if (c.services.end_recording_overlays) c.services.end_recording_overlays(c);
}

// Passes on both the recording state and the flow the target came from, since the toggle's place
// in the settings depends on more than its value.
void RecordingControl::persist(RecordingToggle toggle, bool value) {
  store_recording_toggle(recording_, target_.from_all_in_one, toggle, value, context_.state.settings);
}

}  // namespace kestrova
