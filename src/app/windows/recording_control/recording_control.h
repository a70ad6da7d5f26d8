#pragma once
// The recording toolbar: a small pop-up near the top of the recorded display from which a recording is
// started (at once or after a countdown), paused, switched between devices, stopped into a new project or
// discarded. One at a time, registered as `WindowKind::RecordingControl`.
//
// Threads: the window and every field live on the main thread. Daemon calls never wait there: they run
// with `run_in_background` while the toolbar's controls are inert, and their answer comes back through
// the main thread, checked against the window still being there. Daemon listeners run on the daemon client's
// reader thread and only push into a `WakeChannel` (or a locked cell) that the main thread drains.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QRect>
#include <QRectF>
#include <QWidget>

#include "app/context/recording_state.h"
#include "app/daemon/daemon_client.h"
#include "app/daemon/device_labels.h"
#include "app/ui/menu_state.h"
#include "app/windows/recording_control/recording_control_open.h"
#include "common/contract/requests.h"
#include "common/sync/wake_channel.h"

class QTimer;

namespace kestrova {

struct AppContext;
struct SettingsConfig;
struct VideoEditorState;

// ---- rules (pure) ----

// The seconds a start waits: the setting rounded and kept within 0 and 10 (not a number: 0).
[[nodiscard]] std::uint32_t start_delay_seconds(double setting);

// The toolbar's content width in logical pixels.
struct ToolbarWidthInput {
  bool recording = false;
  bool has_label = false;
  bool camera_enabled_at_start = true;
  std::optional<float> width_override;
};
[[nodiscard]] float toolbar_content_width(const ToolbarWidthInput& input);

// A display as the toolbar places itself: its rectangle in device pixels, its work area in logical ones.
struct ToolbarDisplay {
  QRect device_bounds;
  QRectF work_area;
};
// The display whose device rectangle holds the target's centre, else the first; none without displays.
[[nodiscard]] std::optional<std::size_t> toolbar_display(const RecordingTarget& target,
                                                         const std::vector<ToolbarDisplay>& displays);
enum class ToolbarExtra : std::uint8_t { None = 0, Countdown = 1, Menu = 2 };
// The window's bounds in logical pixels for content width `content_width`.
[[nodiscard]] QRect toolbar_bounds(float content_width, ToolbarExtra extra, const RecordingTarget& target,
                                   const std::vector<ToolbarDisplay>& displays);

// The expanded naming pattern without its trailing dots (an empty pattern uses the default one).
[[nodiscard]] std::string recording_project_name(const std::string& pattern);
// Creates "{name}.kestrova" in `recordings` (and `recordings` with its parents), else "{name} 2.kestrova",
// "{name} 3.kestrova", ...; the error is "Could not create a recording project in {}. {}".
[[nodiscard]] std::expected<std::filesystem::path, std::string> create_recording_project(
    const std::filesystem::path& recordings, const std::string& name);

// Device choices the toolbar records with.
struct RecordingChoices {
  bool system_audio = true;
  bool microphone = false;
  bool camera = false;
};
[[nodiscard]] RecordingChoices initial_recording_choices(const SettingsConfig& settings,
                                                         bool from_all_in_one);

[[nodiscard]] ScreenRecorderStartRequest build_start_request(const RecordingTarget& target,
                                                             const RecordingChoices& choices,
                                                             const SettingsConfig& settings,
                                                             const std::filesystem::path& project_folder);

// Where the camera preview goes by default: the target's lower right corner, 302 px in.
[[nodiscard]] std::pair<std::int32_t, std::int32_t> default_camera_preview_position(
    const RecordingTarget& target);

// A daemon "screen-recorder:error" as the toolbar keeps it.
struct RecorderErrorEvent {
  std::string code;
  std::string message;
};
// Of the events that waited together: the first real error, else the first one.
[[nodiscard]] RecorderErrorEvent pick_recorder_error(const std::vector<RecorderErrorEvent>& events);
// The event's code and message; the message "Recording failed" when it has none.
[[nodiscard]] std::optional<RecorderErrorEvent> read_recorder_error(std::string_view event, const Json& data);

// ---- device menus ----

// One row of a device menu, before it is bound to the toolbar.
struct DeviceMenuRow {
  enum class Role : std::uint8_t { Switch, Default, Device };
  Role role = Role::Device;
  std::string label;
  bool marked = false;
  bool disabled = false;
  std::optional<MediaDevice> device;  // Device rows: the entry (id and shown label)
  friend bool operator==(const DeviceMenuRow&, const DeviceMenuRow&) = default;
};
struct DeviceMenuInput {
  MediaDeviceKind kind = MediaDeviceKind::Microphone;
  std::vector<MediaDevice> devices;
  std::optional<std::string> default_id;
  std::optional<std::string> selected_id;
  bool enabled = false;
  bool recording = false;
};
// The switch, the system default, then one row per listed device. While recording, the camera menu
// leaves only the camera in use choosable (the recorder keeps the camera it started with).
[[nodiscard]] std::vector<DeviceMenuRow> device_menu_rows(const DeviceMenuInput& input);

// ---- the toolbar ----

class RecordingControl : public QWidget {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Opens the toolbar on `target`, or re-targets the one that waits. Nothing while a recording runs.
  static void open(AppContext& context, RecordingTarget target);
  // The registered toolbar, if any.
  [[nodiscard]] static RecordingControl* current(AppContext& context);

  // The controls.
  void start_clicked();
  void close_clicked();
  // Closes a waiting device menu or an open one; true when there was one.
  bool close_open_menu();
  void toggle_pause();
  void toggle_system_audio();
  // `done` learns whether the switch was applied (while recording, once the daemon answered).
  using Applied = std::function<void(bool applied)>;
  void set_microphone(bool enabled, std::optional<std::string> device_id, Applied done = {});
  void set_camera_enabled(bool enabled, Applied done = {});
  // A choice from a device menu: no device is the system default.
  void select_device(MediaDeviceKind kind, std::optional<MediaDevice> device);
  // A selector's click: opens its menu (once the window has grown to hold it), or closes it.
  void toggle_device_menu(MediaDeviceKind kind, const std::string& anchor_id);
  // Opens the waiting menu once the window is tall enough; called at every change of the window's bounds.
  void show_pending_device_menu();
  // A device list refresh's answer; one whose number is not the latest is dropped.
  void apply_device_list(MediaDeviceKind kind, std::uint64_t number, const std::string& anchor_id,
                         std::expected<MediaDeviceLists, DaemonError> result);
  // Asks the daemon to finish the recording; `discard` removes its project folder afterwards. A stop that
  // comes while another daemon call runs waits for it; one that comes while a stop runs is that stop.
  void stop_recording(bool discard);

  // Updates from outside the view.
  // A selection made for a recording: false when it was not applied (recording, or the other device mode,
  // which closes the toolbar).
  bool apply_recording_target(const RecordingTarget& target);

  // Read by the tests and the capture flow.
  [[nodiscard]] const RecordingTarget& target() const { return target_; }
  [[nodiscard]] bool recording() const { return recording_; }
  [[nodiscard]] bool countdown_active() const { return countdown_active_; }
  [[nodiscard]] std::optional<std::uint32_t> countdown_seconds() const { return countdown_seconds_; }
  [[nodiscard]] bool busy() const { return busy_; }
  [[nodiscard]] const RecordingChoices& choices() const { return choices_; }
  [[nodiscard]] std::uint64_t elapsed_seconds() const { return elapsed_seconds_; }
  [[nodiscard]] MenuState& device_menu() { return device_menu_; }
  [[nodiscard]] bool device_menu_pending() const { return pending_device_menu_.has_value(); }
  [[nodiscard]] std::uint64_t device_list_generation() const { return device_list_generation_; }
  [[nodiscard]] const std::optional<std::string>& selected_device_id(MediaDeviceKind kind) const {
    return kind == MediaDeviceKind::Camera ? selected_camera_id_ : selected_microphone_id_;
  }
  // The time recorded so far (pauses left out).
  [[nodiscard]] std::chrono::nanoseconds elapsed() const;
  // Tests replace the clock before anything runs.
  void set_clock(Clock clock) { clock_ = std::move(clock); }

  ~RecordingControl() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  RecordingControl(AppContext& context, RecordingTarget target);

  bool retarget(const RecordingTarget& target);
  void dismiss();
  void render();
  void render_pass();
  // Room for a menu when `menu` says so, else while one waits or shows.
  void fit_window(std::optional<bool> menu = std::nullopt);
  [[nodiscard]] std::vector<MenuItem> device_menu_items(MediaDeviceKind kind);
  void refresh_device_list(MediaDeviceKind kind, std::uint64_t number, std::string anchor_id);
  [[nodiscard]] QRect computed_bounds(bool menu = false) const;
  void set_busy(bool busy);
  // After a daemon call's answer was applied: the stop and the recorder error that waited for it.
  void run_waiting();
  // Runs `call` off the main thread with the controls inert, then `then` with its answer on the main
  // thread, unless the toolbar has gone meanwhile.
  void run_daemon_call(std::move_only_function<std::expected<void, DaemonError>(DaemonClient&)> call,
                       std::move_only_function<void(std::expected<void, DaemonError>)> then);
  void notify(std::string_view title, std::string message);

  void start_recording();
  void countdown_tick(std::uint64_t number);
  void tick_elapsed();
  void start_failed(std::string text, bool remove_empty_folder, std::filesystem::path folder);
  void on_started(std::filesystem::path folder);
  void stop_answered(bool discard, std::expected<Json, DaemonError> answer,
                     std::chrono::nanoseconds measured);
  void drain_recorder_errors(std::uint64_t generation);
  void apply_recorder_error(const RecorderErrorEvent& event, std::uint64_t generation);
  void report_recording_failure(const std::string& message);
  std::optional<std::filesystem::path> end_recording_session();
  void end_recording_ui();
  void persist(RecordingToggle toggle, bool value);

  std::expected<void, std::string> show_camera_preview();
  void hide_camera_preview();

  AppContext& context_;  // outlives the window
  Clock clock_ = [] { return std::chrono::steady_clock::now(); };

  RecordingTarget target_;
  RecordingChoices choices_;
  // The devices chosen in the toolbar; none is the system default.
  std::optional<std::string> selected_microphone_id_;
  std::optional<std::string> selected_camera_id_;
  bool camera_enabled_at_start_ = false;
  bool recording_ = false;
  bool busy_ = false;  // a daemon call runs: the controls are inert
  bool stopping_ = false;  // that call is the stop
  // What came while a call ran and must not be lost: a stop (tray, hotkey), and the recorder error of
  // the recording of `waiting_error_generation` (a real error wins over a closed target).
  bool stop_waiting_ = false;
  std::optional<RecorderErrorEvent> waiting_error_;
  std::uint64_t waiting_error_generation_ = 0;
  std::optional<std::filesystem::path> project_folder_;
  std::uint64_t task_generation_ = 0;

  std::optional<std::chrono::steady_clock::time_point> started_at_;
  std::optional<std::chrono::steady_clock::time_point> paused_at_;
  std::chrono::nanoseconds paused_total_{0};
  std::uint64_t elapsed_seconds_ = 0;
  QTimer* elapsed_ticker_ = nullptr;  // child

  bool countdown_active_ = false;
  std::optional<std::uint32_t> countdown_seconds_;
  std::uint64_t countdown_generation_ = 0;
  std::chrono::steady_clock::time_point countdown_deadline_{};

  // Recorder errors: the listener's channel and the first real error it saw.
  struct ErrorCell {
    std::mutex lock;
    std::optional<std::string> message;  // guarded by lock
  };
  std::shared_ptr<WakeChannel<RecorderErrorEvent>> recorder_errors_;
  std::shared_ptr<ErrorCell> recorder_error_cell_;
  DaemonEventSubscription recorder_event_subscription_;
  [[nodiscard]] std::optional<std::string> take_recorder_error();

  // Camera preview.
  struct PositionCell {
    std::mutex lock;
    std::optional<std::pair<std::int32_t, std::int32_t>> position;  // guarded by lock
  };
  bool camera_preview_shown_ = false;
  std::shared_ptr<PositionCell> camera_preview_position_ = std::make_shared<PositionCell>();
  DaemonEventSubscription camera_preview_subscription_;

  // Device menus: the last lists, the one menu slot and a menu waiting for the window to grow.
  struct PendingDeviceMenu {
    MediaDeviceKind kind;
    std::string anchor_id;
  };
  std::vector<MediaDevice> microphones_;
  std::vector<MediaDevice> cameras_;
  std::optional<std::string> default_microphone_id_;
  std::optional<std::string> default_camera_id_;
  std::uint64_t device_list_generation_ = 0;
  std::optional<PendingDeviceMenu> pending_device_menu_;
  MenuState device_menu_;

  RecordingControlOpening opening_;
  QWidget* bar_ = nullptr;        // child: the toolbar's controls, rebuilt by `render`
  QWidget* countdown_ = nullptr;  // child while the countdown runs
  bool rendering_ = false;        // `render` runs: a nested call only asks for one more pass
  bool render_again_ = false;
};

// Escape outside the toolbar (the hotkey while it waits): closes an open menu, else the waiting toolbar.
void close_recording_control(AppContext& context);
// The tray's and the hotkey's stop: the running recording stops and is kept.
void stop_from_capture_action(AppContext& context);

}  // namespace kestrova
