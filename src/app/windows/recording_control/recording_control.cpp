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
#include "app/video/project/state_file.h"
#include "common/expected.h"
#include "common/sync/thread_check.h"
#include "platform/clock/local_time.h"

namespace kestrova {
namespace fs = std::filesystem;
using std::chrono::steady_clock;

namespace {

constexpr std::string_view kTitle = "Kestrova recording controls";
constexpr std::string_view kFolderSentence = "{} Partial recording files may be available at {}.";
constexpr std::uint64_t kLongCallSeconds = 60;

std::string with_folder(const std::string& message, const fs::path& folder) {
  return fmt::format(fmt::runtime(kFolderSentence), message, folder.string());
}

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

QScreen* screen_at(std::optional<std::size_t> index) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (!index || *index >= static_cast<std::size_t>(screens.size())) return QGuiApplication::primaryScreen();
  return screens.at(static_cast<qsizetype>(*index));
}

}  // namespace

// ---- rules ----

std::uint32_t start_delay_seconds(double setting) {
  if (!std::isfinite(setting)) return 0;
  return static_cast<std::uint32_t>(std::clamp(std::round(setting), 0.0, 10.0));
}

float toolbar_content_width(const ToolbarWidthInput& input) {
  if (input.width_override) return *input.width_override;
  float width = input.recording ? 400.0f : 236.0f;
  if (input.has_label) width += 140.0f;
  if (input.recording && !input.camera_enabled_at_start) width -= 48.0f;
  return width;
}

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

QRect toolbar_bounds(float content_width, ToolbarExtra extra, const RecordingTarget& target,
                     const std::vector<ToolbarDisplay>& displays) {
  QRectF area(0, 0, 1920, 1080);
  if (auto index = toolbar_display(target, displays)) area = displays[*index].work_area;
  const double w = content_width;
  const double window_width = std::max(w, 300.0) + 32.0;
  const double x = std::round(area.left() + (area.width() - w) * 0.5) - std::round((window_width - w) * 0.5);
  const double y = area.top() + 20.0;
  const int height = extra == ToolbarExtra::Menu ? 300 : extra == ToolbarExtra::Countdown ? 148 : 52;
  return QRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(window_width), height);
}

std::string recording_project_name(const std::string& pattern) {
  const std::string_view used = pattern.empty() ? kDefaultNamingPattern : std::string_view(pattern);
  std::string name = expand_naming_pattern(used, kRecordingKindWord, "", platform::local_time_now());
  while (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

std::expected<fs::path, std::string> create_recording_project(const fs::path& recordings,
                                                              const std::string& name) {
  auto failure = [&](const std::error_code& ec) {
    return std::unexpected(
        fmt::format("Could not create a recording project in {}. {}", recordings.string(), ec.message()));
  };
  std::error_code ec;
  fs::create_directories(recordings, ec);
  if (ec) return failure(ec);
  for (std::uint64_t n = 1;; ++n) {
    const fs::path folder =
        recordings / (n == 1 ? name + ".kestrova" : fmt::format("{} {}{}", name, n, ".kestrova"));
    if (fs::create_directory(folder, ec)) return folder;
    if (ec) return failure(ec);
    // The name is taken: try the next number.
  }
}

RecordingChoices initial_recording_choices(const SettingsConfig& settings, bool from_all_in_one) {
  if (from_all_in_one) {
    if (!settings.all_in_one.remember_choices) return RecordingChoices{};
    const AllInOneRecordingChoices& c = settings.all_in_one.recording;
    return RecordingChoices{c.system_audio, c.mic_enabled, c.camera_enabled};
  }
  return RecordingChoices{settings.recording.system_audio, settings.recording.mic_enabled,
                          settings.recording.camera.enabled};
}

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

VideoEditorState first_editor_state(double duration, bool camera_flipped) {
  VideoEditorState state;
  state.saved_at = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
  if (duration > 0) {
    state.source_duration = duration;
    state.segments = {Segment::full(duration)};
  }
  state.camera_style.mirrored = camera_flipped;
  return state;
}

std::pair<std::int32_t, std::int32_t> default_camera_preview_position(const RecordingTarget& target) {
  return {target.x + std::max(target.width - 302, 0), target.y + std::max(target.height - 302, 0)};
}

RecorderErrorEvent pick_recorder_error(const std::vector<RecorderErrorEvent>& events) {
  for (const RecorderErrorEvent& e : events)
    if (e.code != "TARGET_CLOSED") return e;
  return events.front();
}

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
  const std::optional<std::string> in_use = input.selected_id ? input.selected_id : input.default_id;
  std::string default_label = "System Default";
  if (input.default_id) {
    for (const MediaDevice& d : input.devices) {
      if (d.id != *input.default_id) continue;
      default_label = fmt::format("System Default ({})", device_shown_label(d));
      break;
    }
  }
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

RecordingControl* RecordingControl::current(AppContext& context) {
  return dynamic_cast<RecordingControl*>(context.windows.get(WindowKind::RecordingControl));
}

void RecordingControl::open(AppContext& context, RecordingTarget target) {
  KESTROVA_CHECK_UI_THREAD();
  if (recording_is_active()) return;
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
  options.show = false;
  apply_window_options(*toolbar, options);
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
  toolbar->opening_.show_pending_device_menu = [t = QPointer<RecordingControl>(toolbar)] {
    if (t) t->show_pending_device_menu();
  };
  toolbar->opening_.show_camera_preview = [t = QPointer<RecordingControl>(toolbar)] {
    return t ? t->show_camera_preview() : std::expected<void, std::string>{};
  };
  finish_recording_control_open(toolbar->opening_, *toolbar, context);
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
  if (context.windows.is_open(WindowKind::RecordingControl)) escape(true);
}

bool RecordingControl::retarget(const RecordingTarget& target) {
  if (recording_) return false;
  if (target.from_all_in_one != target_.from_all_in_one) {
    hide_camera_preview();
    dismiss();
    return false;
  }
  target_ = target;
  if (camera_preview_shown_) {
    const auto [x, y] = default_camera_preview_position(target_);
    Json params = Json::object();
    params["x"] = x;
    params["y"] = y;
    set_busy(true);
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
      post_to_main_thread([self] {
        if (self) self->set_busy(false);
      });
    });
  }
  fit_window();
  render();
  return true;
}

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

void RecordingControl::fit_window(std::optional<bool> menu) {
  const QRect bounds = computed_bounds(menu.value_or(pending_device_menu_ || device_menu_.is_visible()));
  if (geometry() == bounds) return;
  setGeometry(bounds);
}

void RecordingControl::notify(std::string_view title, std::string message) {
  if (context_.notifier) show_notification_with_detail(*context_.notifier, title, std::move(message));
}

void RecordingControl::set_busy(bool busy) {
  busy_ = busy;
  if (!busy) {
    stopping_ = false;
    // The answer's own handler runs first: it may start the next call or end the recording.
    if (stop_waiting_ || waiting_error_) QTimer::singleShot(0, this, [this] { run_waiting(); });
  }
  render();
}

void RecordingControl::run_waiting() {
  if (busy_) return;
  if (auto event = std::exchange(waiting_error_, std::nullopt))
    apply_recorder_error(*event, waiting_error_generation_);
  // A stop the error started is the waiting one too; an ended recording has nothing left to stop.
  if (std::exchange(stop_waiting_, false) && recording_ && !busy_) stop_recording(false);
}

void RecordingControl::dismiss() {
  ++task_generation_;
  ++countdown_generation_;
  countdown_active_ = false;
  countdown_seconds_.reset();
  hide_camera_preview();
  close();
}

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
  if (height() < 300) return;
  std::optional<PendingDeviceMenu> pending = std::exchange(pending_device_menu_, std::nullopt);
  if (!pending) return;
  device_menu_.toggle(menu_placement_options(pending->anchor_id), device_menu_items(pending->kind));
  if (!device_menu_.is_open_with_id(pending->anchor_id)) return;
  refresh_device_list(pending->kind, ++device_list_generation_, pending->anchor_id);
}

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
  if (fresh == held && fresh_default == held_default) return;
  held = std::move(fresh);
  held_default = std::move(fresh_default);
  if (device_menu_.is_open_with_id(anchor_id)) {
    device_menu_.open(menu_placement_options(anchor_id), device_menu_items(kind));
  }
  render();
}

void RecordingControl::select_device(MediaDeviceKind kind, std::optional<MediaDevice> device) {
  KESTROVA_CHECK_UI_THREAD();
  std::optional<std::string> id = device ? std::optional(device->id) : std::nullopt;
  std::optional<std::string> name = device ? std::optional(device->label) : std::nullopt;
  if (kind == MediaDeviceKind::Camera) {
    if (recording_) {
      set_camera_enabled(true);
      return;
    }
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
    if (!applied || recording_) return;
    update_settings(context_.state.settings, [&](SettingsConfig& s) {
      s.recording.selected_mic_id = id;
      s.recording.selected_mic_name = name;
    });
  });
}

void RecordingControl::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Escape) {
    QWidget::keyPressEvent(event);
    return;
  }
  if (close_open_menu()) return;
  if (!recording_) close_clicked();
}

void RecordingControl::end_recording_ui() {
  AppContext& c = context_;
  if (c.services.set_pre_recording_escape_hotkey) c.services.set_pre_recording_escape_hotkey(c, false);
  if (c.state.daemon && c.state.daemon->child_alive()) {
    run_in_background([daemon = c.state.daemon] { (void)daemon->request("recording-overlay", "hide"); });
  }
  if (c.services.end_recording_overlays) c.services.end_recording_overlays(c);
}

void RecordingControl::persist(RecordingToggle toggle, bool value) {
  store_recording_toggle(recording_, target_.from_all_in_one, toggle, value, context_.state.settings);
}

// ---- start ----

void RecordingControl::start_clicked() {
  KESTROVA_CHECK_UI_THREAD();
  if (recording_ || countdown_active_ || busy_) return;
  const SettingsConfig settings = settings_snapshot(context_.state.settings);
  const std::uint32_t delay = start_delay_seconds(settings.recording.start_delay);
  if (delay == 0) {
    start_recording();
    return;
  }
  (void)close_open_menu();
  const std::uint64_t number = ++countdown_generation_;
  countdown_deadline_ = clock_() + std::chrono::seconds(delay);
  countdown_active_ = true;
  countdown_seconds_ = delay;
  fit_window();
  render();
  countdown_tick(number);
}

void RecordingControl::countdown_tick(std::uint64_t number) {
  if (!countdown_active_ || countdown_generation_ != number) return;
  const auto now = clock_();
  const auto left = countdown_deadline_ > now ? countdown_deadline_ - now : steady_clock::duration::zero();
  if (left == steady_clock::duration::zero()) {
    countdown_active_ = false;
    countdown_seconds_.reset();
    fit_window();
    render();
    start_recording();
    return;
  }
  const auto whole = std::chrono::ceil<std::chrono::seconds>(left);
  const auto shown = static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(whole.count(), 0, std::numeric_limits<std::uint32_t>::max()));
  if (countdown_seconds_ != shown) {
    countdown_seconds_ = shown;
    render();
  }
  // Wake when the whole seconds left change.
  auto wait = left - std::chrono::floor<std::chrono::seconds>(left);
  if (wait == steady_clock::duration::zero()) wait = std::chrono::seconds(1);
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait);
  QTimer::singleShot(static_cast<int>(ms.count()), Qt::PreciseTimer, this,
                     [this, number] { countdown_tick(number); });
}

void RecordingControl::start_recording() {
  KESTROVA_CHECK_UI_THREAD();
  AppContext& c = context_;
  if (c.services.release_freeze_for_overlays && !c.services.release_freeze_for_overlays(c)) {
    notify("Recording failed", "Could not release the frozen screen");
    return;
  }
  const SettingsConfig settings = settings_snapshot(c.state.settings);
  const fs::path videos =
      fs::path(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation).toStdString());
  auto folder = create_recording_project(recordings_folder(settings.storage.recordings_path, videos),
                                         recording_project_name(settings.storage.naming_pattern));
  if (!folder) {
    fmt::print(stderr, "[recorder] {}\n", folder.error());
    if (c.services.set_pre_recording_escape_hotkey) c.services.set_pre_recording_escape_hotkey(c, true);
    notify("Recording failed", folder.error());
    return;
  }
  const std::uint64_t g = ++task_generation_;

  // The listener only records and queues; the main thread drains the channel.
  recorder_errors_ = std::make_shared<WakeChannel<RecorderErrorEvent>>();
  recorder_error_cell_ = std::make_shared<ErrorCell>();
  recorder_errors_->set_wake([self = QPointer<RecordingControl>(this), g] {
    post_to_main_thread([self, g] {
      if (self) self->drain_recorder_errors(g);
    });
  });
  recorder_event_subscription_ =
      c.state.daemon->subscribe([sender = WakeSender<RecorderErrorEvent>(recorder_errors_),
                                 cell = recorder_error_cell_](std::string_view event, const Json& data) {
        auto error = read_recorder_error(event, data);
        if (!error) return;
        if (error->code != "TARGET_CLOSED") {
          std::lock_guard guard(cell->lock);
          if (!cell->message) cell->message = error->message;
        }
        sender.send(std::move(*error));
      });

  if (recording_is_active()) {
    start_failed("a recording is already active", false, *folder);
    return;
  }
  ScreenRecorderStartRequest request = build_start_request(target_, choices_, settings, *folder);

  struct StartFailure {
    std::string text;
    bool daemon_refused = false;  // an error answer other than DAEMON_UNAVAILABLE
  };
  set_busy(true);
  context_.trace.line("recording-control", "start");
  run_in_background([daemon = c.state.daemon, request = std::move(request), folder = *folder,
                     self = QPointer<RecordingControl>(this), g]() mutable {
    auto protection = [&daemon](bool on) -> std::expected<void, DaemonError> {
      RETURN_IF_ERROR(daemon->ensure_running());
      Json params = Json::object();
      params["enabled"] = on;
      return daemon->camera_preview_call("setContentProtection", std::move(params));
    };
    auto roll_back = [&] {
      if (auto off = protection(false); !off)
        fmt::print(stderr, "[recorder] camera content protection rollback failed: {}\n",
                   off.error().display());
    };
    std::optional<StartFailure> failure;
    if (auto on = protection(true); !on) {
      roll_back();
      failure = StartFailure{"camera preview protection failed", false};
    } else if (auto invalid = request.validate()) {
      roll_back();
      failure = StartFailure{fmt::format("screen-recorder start failed: {}", *invalid), false};
    } else {
      std::expected<Json, DaemonError> started = Json();
      if (auto running = daemon->ensure_running(); !running) {
        started = std::unexpected(std::move(running.error()));
      } else {
        started =
            daemon->request_with_timeout("screen-recorder", "start", request.to_params(), kLongCallSeconds);
      }
      if (!started) {
        roll_back();
        const auto code = started.error().rpc_code();
        failure = StartFailure{fmt::format("screen-recorder start failed: {}", started.error().display()),
                               code && *code != kDaemonUnavailable};
      }
    }
    post_to_main_thread([self, g, folder = std::move(folder), failure = std::move(failure)]() mutable {
      if (!self) return;
      self->set_busy(false);
      if (self->task_generation_ != g) return;  // dismissed meanwhile
      if (failure) {
        self->start_failed(std::move(failure->text), failure->daemon_refused, std::move(folder));
        return;
      }
      self->on_started(std::move(folder));
    });
  });
}

void RecordingControl::start_failed(std::string text, bool remove_empty_folder, fs::path folder) {
  AppContext& c = context_;
  fmt::print(stderr, "[recorder] {}\n", text);
  ++task_generation_;
  recorder_event_subscription_.reset();
  recorder_error_cell_.reset();
  if (recorder_errors_) recorder_errors_->close();
  std::string message;
  std::error_code ec;
  if (remove_empty_folder && fs::remove(folder, ec) && !ec) {
    message = text;
  } else {
    message = with_folder(text, folder);
  }
  project_folder_.reset();
  recording_ = false;
  started_at_.reset();
  paused_at_.reset();
  paused_total_ = std::chrono::nanoseconds(0);
  if (c.services.set_pre_recording_escape_hotkey) c.services.set_pre_recording_escape_hotkey(c, true);
  fit_window();
  notify("Recording failed", std::move(message));
  if (c.services.refresh_tray_menu) c.services.refresh_tray_menu(c);
  render();
}

void RecordingControl::on_started(fs::path folder) {
  AppContext& c = context_;
  (void)exchange_recording_state(RecordingState::Recording);
  if (choices_.camera && !camera_preview_shown_) {
    if (auto shown = show_camera_preview(); !shown)
      fmt::print(stderr, "[recorder] camera-preview show failed: {}\n", shown.error());
  }
  bool outlined = false;
  if (target_.kind == RecordingTargetKind::Window && target_.window_id &&
      c.services.outline_recording_window) {
    outlined = c.services.outline_recording_window(c, *target_.window_id, recording_window_handle(c.windows));
    if (!outlined)
      fmt::print(stderr, "[recording-overlay] failed to outline window {}\n", *target_.window_id);
  }
  if (c.services.set_pre_recording_escape_hotkey) c.services.set_pre_recording_escape_hotkey(c, false);
  if (!outlined && c.services.show_recording_area) c.services.show_recording_area(c, target_);
  project_folder_ = std::move(folder);
  recording_ = true;
  camera_enabled_at_start_ = choices_.camera;
  started_at_ = clock_();
  paused_at_.reset();
  paused_total_ = std::chrono::nanoseconds(0);
  elapsed_seconds_ = 0;
  fit_window();
  if (c.services.refresh_tray_menu) c.services.refresh_tray_menu(c);
  if (!elapsed_ticker_) {
    elapsed_ticker_ = new QTimer(this);
    elapsed_ticker_->setInterval(1000);
    connect(elapsed_ticker_, &QTimer::timeout, this, [this] { tick_elapsed(); });
  }
  elapsed_ticker_->start();
  context_.trace.line("recording-control", "recording");
  render();
}

std::chrono::nanoseconds RecordingControl::elapsed() const {
  if (!started_at_) return std::chrono::seconds(elapsed_seconds_);
  const auto now = clock_();
  const auto total = now - *started_at_;
  auto paused = paused_total_;
  if (paused_at_) paused += now - *paused_at_;
  if (paused > total) return std::chrono::nanoseconds(0);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(total - paused);
}

void RecordingControl::tick_elapsed() {
  if (!started_at_) {
    if (elapsed_ticker_) elapsed_ticker_->stop();
    return;
  }
  if (recording_state() != RecordingState::Recording) return;
  const auto seconds =
      static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(elapsed()).count());
  if (seconds == elapsed_seconds_) return;
  elapsed_seconds_ = seconds;
  render();
}

// ---- stop ----

void RecordingControl::stop_recording(bool discard) {
  KESTROVA_CHECK_UI_THREAD();
  if (busy_) {
    if (!discard && !stopping_) stop_waiting_ = true;
    return;
  }
  stop_waiting_ = false;
  const auto measured = elapsed();
  if (!recording_is_active()) {
    stop_answered(discard, std::unexpected(DaemonError::message("no recording is active")), measured);
    return;
  }
  set_busy(true);
  stopping_ = true;
  context_.trace.line("recording-control", discard ? "discard" : "stop");
  run_in_background(
      [daemon = context_.state.daemon, self = QPointer<RecordingControl>(this), discard, measured]() mutable {
        auto answer = daemon->request_with_timeout("screen-recorder", "stop", std::nullopt, kLongCallSeconds);
        if (answer) {
          // The camera preview may show in captures again.
          Json params = Json::object();
          params["enabled"] = false;
          auto off = daemon->ensure_running();
          if (off) off = daemon->camera_preview_call("setContentProtection", std::move(params));
          if (!off)
            fmt::print(stderr, "[recorder] camera content protection failed: {}\n", off.error().display());
        }
        post_to_main_thread([self, discard, measured, answer = std::move(answer)]() mutable {
          if (!self) return;
          self->set_busy(false);
          self->stop_answered(discard, std::move(answer), measured);
        });
      });
}

std::optional<std::string> RecordingControl::take_recorder_error() {
  if (!recorder_error_cell_) return std::nullopt;
  std::lock_guard guard(recorder_error_cell_->lock);
  return std::exchange(recorder_error_cell_->message, std::nullopt);
}

namespace {

// After the toolbar has gone: the first state, the history entry, then the editor or the capture preview.
void hand_off_recording(AppContext& context, fs::path folder, double duration) {
  const SettingsConfig settings = settings_snapshot(context.state.settings);
  VideoEditorState state = first_editor_state(duration, settings.recording.camera.flipped);
  std::optional<HistoryItem> item;
  std::shared_ptr<HistoryStore> store;
  if (settings.history.enabled && context.services.history_store) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    item =
        HistoryItem{.id = std::to_string(ns < 0 ? 0 : ns),
                    .timestamp = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count(),
                    .original_path = folder.string(),
                    .type = HistoryItemKind::Video,
                    .editor_state = std::nullopt,
                    .duration = duration};
    store = context.services.history_store(context);
  }
  const bool show_preview = settings.recording.show_preview;
  // The card saves until the job below has written the state and the history entry and told its notice:
  // until then Edit, Copy and Delete would act on a recording the job is still finishing.
  auto [saved, saving] = OneSlotChannel<bool>::make();
  if (show_preview && context.services.show_recording_preview)
    context.services.show_recording_preview(context, folder.string(), std::move(saving));
  const std::uint64_t max_items = history_limit_from_setting(settings.history.max_items);
  run_in_background([context = &context, folder = std::move(folder), state = std::move(state),
                     auto_zoom = settings.recording.auto_zoom, item = std::move(item),
                     store = std::move(store), max_items, show_preview, saved = std::move(saved)]() mutable {
    if (auto_zoom) {
      if (auto cursor = load_cursor_data(folder)) {
        const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        state.zoom_segments = plan_auto_zoom(*cursor, now_ms);
        if (!state.zoom_segments.empty()) {
          state.ui.sidebar_open = true;
          state.ui.sidebar_tab = "zoom";
        }
      }
    }
    (void)save_editor_state(folder, state, KeepCameraSegments::No);
    std::optional<Notice> notice;
    if (item && store)
      notice = report_history_add_result(store->add_capture_to_history(*item, max_items), "recording");
    post_to_main_thread([context, folder = std::move(folder), notice = std::move(notice), show_preview,
                         saved = std::move(saved)]() mutable {
      if (notice && context->notifier)
        show_notification_with_detail(*context->notifier, notice->title, notice->message);
      saved.reset();
      if (!show_preview) context->services.open_video_editor(*context, folder.string());
    });
  });
}

}  // namespace

void RecordingControl::stop_answered(bool discard, std::expected<Json, DaemonError> answer,
                                     std::chrono::nanoseconds measured) {
  AppContext& c = context_;
  if (!answer) {
    fmt::print(stderr, "[recorder] stop failed: {}\n", answer.error().display());
    if (auto remembered = take_recorder_error()) {
      report_recording_failure(*remembered);
      return;
    }
    notify("Recording not finalized",
           "Stop failed. The recording controls remain available so you can retry.");
    render();
    return;
  }
  double duration = 0;
  if (answer->is_object()) {
    if (auto it = answer->find("duration"); it != answer->end() && it->is_number())
      duration = it->get<double>();
  }
  const bool camera_missing =
      answer->is_object() && answer->value("cameraTrackMissing", Json(false)) == Json(true);
  (void)exchange_recording_state(RecordingState::Idle);
  if (!std::isfinite(duration) || duration <= 0) duration = std::chrono::duration<double>(measured).count();
  if (auto remembered = take_recorder_error()) {
    report_recording_failure(*remembered);
    return;
  }
  std::optional<fs::path> folder = end_recording_session();
  if (!folder) return;
  if (discard) {
    run_in_background([context = &c, folder = *folder] {
      std::error_code ec;
      fs::remove_all(folder, ec);
      if (!ec) return;
      post_to_main_thread([context, text = fmt::format("Check the recording folder at {}. {}",
                                                       folder.string(), ec.message())]() mutable {
        if (context->notifier)
          show_notification_with_detail(*context->notifier, "Recording could not be discarded",
                                        std::move(text));
      });
    });
    return;
  }
  if (camera_missing) {
    (void)show_message_dialog("Camera recording unavailable",
                              "The recording was saved, but the camera video could not be saved.",
                              MessageLevel::Warning);
  }
  hand_off_recording(c, std::move(*folder), duration);
}

// ---- recorder errors ----

void RecordingControl::drain_recorder_errors(std::uint64_t generation) {
  if (!recorder_errors_) return;
  std::vector<RecorderErrorEvent> events = recorder_errors_->drain();
  if (events.empty()) return;
  apply_recorder_error(pick_recorder_error(events), generation);
}

void RecordingControl::apply_recorder_error(const RecorderErrorEvent& event, std::uint64_t generation) {
  if (task_generation_ != generation) return;
  if (busy_) {
    // A stop already on its way answers for a closed target, and finds a real error in the cell.
    if (stopping_) return;
    // Any other call (the start among them) is answered first: the event waits for it.
    if (waiting_error_ && waiting_error_generation_ == generation) {
      waiting_error_ = pick_recorder_error({*waiting_error_, event});
    } else {
      waiting_error_ = event;
      waiting_error_generation_ = generation;
    }
    return;
  }
  if (!recording_) return;
  if (event.code == "TARGET_CLOSED") {
    stop_recording(false);
    return;
  }
  report_recording_failure(event.message);
}

void RecordingControl::report_recording_failure(const std::string& message) {
  AppContext& c = context_;
  std::optional<fs::path> folder = end_recording_session();
  std::string text = folder ? with_folder(message, *folder) : message;
  if (c.notifier) show_notification_with_detail(*c.notifier, "Recording failed", std::move(text));
}

// Shared by a finished stop and a failure: everything of the session is dropped and its window
// closed; the folder it recorded into, if any, goes to the caller.
std::optional<fs::path> RecordingControl::end_recording_session() {
  AppContext& c = context_;
  ++task_generation_;
  recorder_event_subscription_.reset();
  recorder_error_cell_.reset();
  hide_camera_preview();
  (void)exchange_recording_state(RecordingState::Idle);
  std::optional<fs::path> folder = std::exchange(project_folder_, std::nullopt);
  started_at_.reset();
  paused_at_.reset();
  paused_total_ = std::chrono::nanoseconds(0);
  recording_ = false;
  close();
  c.windows.close(WindowKind::RecordingControl);
  end_recording_ui();
  if (c.services.refresh_tray_menu) c.services.refresh_tray_menu(c);
  return folder;
}

// ---- live controls ----

void RecordingControl::run_daemon_call(
    std::move_only_function<std::expected<void, DaemonError>(DaemonClient&)> call,
    std::move_only_function<void(std::expected<void, DaemonError>)> then) {
  set_busy(true);
  run_in_background([daemon = context_.state.daemon, self = QPointer<RecordingControl>(this),
                     call = std::move(call), then = std::move(then)]() mutable {
    auto answer = call(*daemon);
    post_to_main_thread([self, answer = std::move(answer), then = std::move(then)]() mutable {
      if (!self) return;
      self->set_busy(false);
      then(std::move(answer));
    });
  });
}

void RecordingControl::toggle_pause() {
  if (busy_) return;
  const RecordingState state = recording_state();
  if (state == RecordingState::Idle) {
    render();
    return;
  }
  const bool pausing = state == RecordingState::Recording;
  run_daemon_call(
      [pausing](DaemonClient& daemon) {
        return daemon.screen_recorder_call(pausing ? "pause" : "resume", std::nullopt);
      },
      [this, pausing](std::expected<void, DaemonError> answer) {
        if (!answer) {
          fmt::print(stderr, "[recorder] {} failed: {}\n", pausing ? "pause" : "resume",
                     answer.error().display());
        } else if (pausing) {
          (void)exchange_recording_state(RecordingState::Paused);
          paused_at_ = clock_();
        } else {
          (void)exchange_recording_state(RecordingState::Recording);
          if (paused_at_) paused_total_ += clock_() - *std::exchange(paused_at_, std::nullopt);
        }
        render();
      });
}

void RecordingControl::toggle_system_audio() {
  if (countdown_active_ || busy_) return;
  const bool value = !choices_.system_audio;
  auto apply = [this, value] {
    choices_.system_audio = value;
    persist(RecordingToggle::SystemAudio, value);
    render();
  };
  if (!recording_) {
    apply();
    return;
  }
  run_daemon_call([value](DaemonClient& daemon) { return daemon.recorder_toggle("setSystemAudio", value); },
                  [this, apply](std::expected<void, DaemonError> answer) {
                    if (!answer) {
                      notify("Recording control failed", answer.error().display());
                      return;
                    }
                    apply();
                  });
}

void RecordingControl::set_microphone(bool enabled, std::optional<std::string> device_id, Applied done) {
  auto answer = [&done](bool applied) {
    if (done) done(applied);
  };
  if (busy_ || countdown_active_) return answer(false);
  if (enabled && !ensure_media_permission(MediaKind::Microphone)) return answer(false);
  auto apply = [this, enabled, device_id](Applied& done) {
    choices_.microphone = enabled;
    selected_microphone_id_ = device_id;
    persist(RecordingToggle::Microphone, enabled);
    render();
    if (done) done(true);
  };
  if (!recording_) {
    apply(done);
    return;
  }
  Json params = Json::object();
  params["enabled"] = enabled;
  if (device_id) params["deviceId"] = *device_id;
  run_daemon_call(
      [params = std::move(params)](DaemonClient& daemon) mutable {
        return daemon.screen_recorder_call("setMicrophone", std::move(params));
      },
      [this, apply, done = std::move(done)](std::expected<void, DaemonError> answer) mutable {
        if (!answer) {
          notify("Recording control failed", answer.error().display());
          if (done) done(false);
          return;
        }
        apply(done);  // the saved choice stays: nothing is stored while recording
      });
}

void RecordingControl::set_camera_enabled(bool enabled, Applied done) {
  auto answer = [&done](bool applied) {
    if (done) done(applied);
  };
  if (busy_ || countdown_active_) return answer(false);
  if (enabled) {
    if (!ensure_media_permission(MediaKind::Camera)) return answer(false);
    if (auto shown = show_camera_preview(); !shown) {
      notify("Recording control failed", shown.error());
      return answer(false);
    }
  }
  if (!recording_) {
    if (!enabled) hide_camera_preview();
    choices_.camera = enabled;
    persist(RecordingToggle::Camera, enabled);
    render();
    return answer(true);
  }
  run_daemon_call([enabled](DaemonClient& daemon) { return daemon.recorder_toggle("setCamera", enabled); },
                  [this, enabled, done = std::move(done)](std::expected<void, DaemonError> answer) {
                    if (!answer) {
                      if (enabled) hide_camera_preview();
                      notify("Recording control failed", answer.error().display());
                      if (done) done(false);
                      return;
                    }
                    if (!enabled) hide_camera_preview();
                    choices_.camera = enabled;
                    render();
                    if (done) done(true);
                  });
}

// ---- camera preview ----

std::expected<void, std::string> RecordingControl::show_camera_preview() {
  const SettingsConfig settings = settings_snapshot(context_.state.settings);
  CameraPreviewRequest request;
  request.device_id =
      selected_camera_id_ ? selected_camera_id_ : settings.recording.camera.selected_device_id;
  request.device_name = settings.recording.camera.selected_device_name;
  if (selected_camera_id_) {
    for (const MediaDevice& camera : cameras_)
      if (camera.id == *selected_camera_id_) request.device_name = camera.label;
  }
  request.resolution = settings.recording.camera.resolution;
  request.flipped = settings.recording.camera.flipped;
  std::optional<std::pair<std::int32_t, std::int32_t>> position;
  {
    std::lock_guard guard(camera_preview_position_->lock);
    position = camera_preview_position_->position;
  }
  if (!position && settings.recording.camera.position) {
    auto to_i32 = [](double v) -> std::int32_t {
      if (std::isnan(v)) return 0;
      return static_cast<std::int32_t>(std::clamp<double>(v, std::numeric_limits<std::int32_t>::min(),
                                                          std::numeric_limits<std::int32_t>::max()));
    };
    position = std::pair{to_i32(settings.recording.camera.position->x),
                         to_i32(settings.recording.camera.position->y)};
  }
  if (!position) position = default_camera_preview_position(target_);
  request.x = position->first;
  request.y = position->second;
  camera_preview_subscription_ = context_.state.daemon->subscribe(
      [cell = camera_preview_position_](std::string_view event, const Json& data) {
        if (event != "camera-preview:position-changed" || !data.is_object()) return;
        auto x = data.find("x"), y = data.find("y");
        if (x == data.end() || y == data.end() || !x->is_number_integer() || !y->is_number_integer()) return;
        const auto xi = x->get<std::int64_t>(), yi = y->get<std::int64_t>();
        constexpr auto lo = std::numeric_limits<std::int32_t>::min(),
                       hi = std::numeric_limits<std::int32_t>::max();
        if (xi < lo || xi > hi || yi < lo || yi > hi) return;
        std::lock_guard guard(cell->lock);
        cell->position = std::pair{static_cast<std::int32_t>(xi), static_cast<std::int32_t>(yi)};
      });
  // The preview is the daemon's own window: showing it is quick, and its answer decides the camera switch.
  auto shown = context_.state.daemon->camera_preview_show(request);
  if (!shown) {
    camera_preview_subscription_.reset();
    return std::unexpected(shown.error().display());
  }
  camera_preview_shown_ = true;
  return {};
}

void RecordingControl::hide_camera_preview() {
  if (!camera_preview_shown_) return;
  camera_preview_shown_ = false;
  camera_preview_subscription_.reset();
  auto fresh = std::make_shared<PositionCell>();
  if (recording_) {
    std::lock_guard guard(camera_preview_position_->lock);
    fresh->position = camera_preview_position_->position;
  }
  camera_preview_position_ = std::move(fresh);
  run_in_background([daemon = context_.state.daemon] {
    if (auto hidden = daemon->camera_preview_hide(); !hidden)
      fmt::print(stderr, "[recorder] camera-preview hide failed: {}\n", hidden.error().display());
  });
}

// ---- outside the view ----

void close_recording_control(AppContext& context) {
  RecordingControl* toolbar = RecordingControl::current(context);
  if (!toolbar) return;
  if (toolbar->close_open_menu()) return;
  if (toolbar->recording()) return;
  toolbar->close_clicked();
}

void stop_from_capture_action(AppContext& context) {
  if (RecordingControl* toolbar = RecordingControl::current(context)) toolbar->stop_recording(false);
}

}  // namespace kestrova
