#pragma once
// The capture coordinator: the one object of the capture flow that lives on the main thread for the whole
// run. Every intent reaches it through `dispatch_capture_action`; it starts captures (start sequences and
// their continuations), keeps the capture-overlay state (the cycle's overlay windows, the pool, the
// generation still to release, the desktop-icons guard, the cycle counter) and ends cycles.
//
// Threads: every member runs on the main thread and the state is touched only there. Blocking work (icon
// hiding, freezes, releases, quit) runs on background threads through `run_in_background`; its result
// comes back with `post_to_main_thread` to a continuation holding a weak handle, so a continuation that
// resumes after the coordinator is gone does nothing. A continuation that resumes after its cycle ended
// only drops what it holds. Handles held across threads (cleanups, guards, icon signals, freeze tasks)
// are RAII and end exactly once, also when a closure is dropped unrun.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/capture/capture_mode.h"
#include "app/capture/desktop_icons.h"
#include "app/capture/overlay_host.h"
#include "app/context/generation_ledger.h"
#include "app/context/shell_services.h"
#include "app/system/platform_capability.h"
#include "app/system/tray_intent.h"
#include "common/sync/wake_channel.h"

namespace kestrova {

// What a user is told about a screenshot that a newer capture's overlay kept from the screen.
inline constexpr std::string_view kCaptureNotTaken =
    "Another capture was on screen, so this screenshot was not taken";

struct AppContext;
struct SettingsStore;
class DaemonClient;

// Set by the scrolling capture while it runs and by the timer capture while it counts down.
inline std::atomic<bool> SCROLL_CAPTURE_ACTIVE{false};
inline std::atomic<bool> TIMER_CAPTURE_BUSY{false};

// A confirmed selection: a whole display, or the area dragged on an overlay (device rectangle).
struct ConfirmedSelection {
  DisplayBounds display{};
  std::uint64_t cycle = 0;  // the owning cycle
  std::optional<FrozenFramesReservation> frozen_frames{};
  std::optional<DisplayRegion> region{};  // none: the whole display
  CaptureMode mode = CaptureMode::Area;
  std::optional<DesktopIconsGuard> icons_hold{};
};

// A window picked for a screenshot: its bounds in root pixels on the display it was picked on.
struct PickedWindow {
  std::uint64_t window_id = 0;
  DisplayRegion bounds{};
  std::uint64_t cycle = 0;
  std::optional<FrozenFramesReservation> frozen_frames{};
  std::optional<DesktopIconsGuard> icons_hold{};
};

// What the coordinator reaches beyond the shell's seams. Tests bind fakes.
struct CaptureServices {
  std::shared_ptr<OverlayHost> overlays;
  std::function<bool(Capability capability)> supports;
  // The capture of a confirmed selection (the capture hand-off).
  std::function<void(AppContext&, ConfirmedSelection)> confirm_selection;
  // The recording control for a display (a single-display recording).
  std::function<void(AppContext&, const DisplayBounds&)> open_recording_control;
  std::function<bool()> recording_is_active;
  // Ends the event loop once the quit job has run.
  std::function<void()> quit_application;
  // The screenshot of a picked window.
  std::function<void(AppContext&, PickedWindow)> capture_window{};
  // Opens a web page in the browser (the issue page); nothing when unbound.
  std::function<void(std::string_view url)> open_url{};
};

// "{owner} — {title}", or the owner alone when the title is blank.
[[nodiscard]] std::string recording_window_label(const WindowInfo& window);

// The real services: Qt overlays, the platform's capabilities, the seams of the flows not built yet.
[[nodiscard]] CaptureServices default_capture_services();

struct OverlayWindowEntry {
  bool reusable = true;
  std::uint64_t display_key = 0;
  OverlayId window = 0;
  CaptureGeneration generation = 0;
  bool activate = false;
};

struct PooledOverlayWindow {
  OverlayId window = 0;
  std::uint64_t display_key = 0;
};

// Main thread only (the coordinator's).
struct CaptureOverlayState {
  std::optional<CaptureGeneration> unreleased_generation;
  std::vector<OverlayWindowEntry> overlay_windows;  // the running cycle's, in opening order
  std::vector<PooledOverlayWindow> overlay_pool;    // parked, at most one per display
  std::optional<DesktopIconsGuard> desktop_icons_guard;
  std::uint64_t cycle_counter = 0;
  // The countdown of a timer capture hears 0 here when its cycle ends.
  std::optional<WakeSender<std::uint8_t>> cycle_events;
};

// The arguments of every start sequence.
enum class StartKind : std::uint8_t {
  AllInOne,
  DisplayPicker,
  Area,
  WindowPicker,
  RecordingPicker,
  DisplayRecording
};

struct StartRequest {
  StartKind kind = StartKind::Area;
  bool previous_found = false;
  CaptureGeneration previous_generation = 0;
  bool freeze_wanted = false;
  std::string title;
  std::optional<IconSignal::Receiver> icon_signal{};
  CaptureMode mode = CaptureMode::Area;                // area overlays and pickers
  AllInOneMode all_in_one = AllInOneMode::Screenshot;  // the all-in-one overlay's mode
  CaptureTarget target = CaptureTarget::Area;          // the all-in-one overlay's target
  std::vector<DisplayBounds> displays{};               // pickers; the first is the fallback
};

class CaptureCoordinator : public std::enable_shared_from_this<CaptureCoordinator> {
 public:
  // `context` outlives the coordinator (it owns it).
  [[nodiscard]] static std::shared_ptr<CaptureCoordinator> create(AppContext& context,
                                                                  CaptureServices services);

  void dispatch_capture_action(TrayIntent intent, const IntentEvent& event);

  void start_area_capture(CaptureMode mode);
  void start_window_capture(CaptureMode mode);

  // The overlays of the prewarm: one hidden area overlay of the primary display goes into the pool.
  void prewarm_area_overlay();

  // Ending a cycle. (found, generation).
  std::pair<bool, CaptureGeneration> dismiss_overlays();
  void dismiss_overlays_deferred();
  void close_capture_overlays();
  void note_unreleased_generation(CaptureGeneration generation);
  void spawn_freeze_release(CaptureGeneration generation);
  // After a capture that read `generation`'s frozen screen: forgets it once released, else releases it
  // again and tells the user when that fails too.
  void finish_freeze_after_capture(std::optional<CaptureGeneration> generation, bool released);
  void clear_attach();
  // Ends the cycle `cycle` when it is still the current one (its overlays go); false when it had ended.
  bool dismiss_if_current(std::uint64_t cycle);
  // Whether a screenshot the user committed to in `cycle` (a whole-screen intent, a confirmed selection)
  // may still grab the screen: in its own cycle, or while a newer one has no overlay up that the grab would
  // take off the screen. One that may not is told (`kCaptureNotTaken`), never dropped in silence.
  [[nodiscard]] bool committed_capture_may_run(std::uint64_t cycle) const;
  // The end of cycle `cycle` sends 0 to `events` (replacing an earlier listener); false when it had ended.
  bool set_cycle_events(std::uint64_t cycle, WakeSender<std::uint8_t> events);
  // Before a live grab of the screen (a freeze, a capture): our overlays are off the screen when this
  // returns, as X11 has no way to leave a window out of a grab.
  void unmap_overlays_for_grab();
  // The application is idle: pooled overlays let go of what they keep for a quick next showing.
  void trim_overlays();
  // A recording started: the cycle's area overlays show its rectangle (device pixels) as a hole.
  void show_recording_area(const RecordingTarget& target);

  // An editor asks for the next capture to be attached at `edge`; the editor reappears through `reappear`.
  void request_editor_attach(std::uint8_t edge, std::function<void()> reappear);
  void request_editor_attach(std::uint8_t edge, EditorAttachTarget target);
  // The pending attach request (its edge and editor), which is no longer pending; none without one.
  [[nodiscard]] std::optional<std::pair<std::uint8_t, EditorAttachTarget>> take_attach();

  [[nodiscard]] const CaptureOverlayState& overlay_state() const { return state_; }
  [[nodiscard]] std::uint8_t attach_edge() const { return attach_edge_; }

 private:
  CaptureCoordinator(AppContext& context, CaptureServices services);

  bool common_refusals(CaptureMode mode);
  bool supports(Capability capability) const;
  bool freeze_requested(bool wanted) const;
  bool hide_icons_enabled() const;
  void notify(std::string_view title, std::string_view message);
  void start_capture_if_supported(CaptureMode mode, Capability capability);
  void start_all_in_one();
  void start_whole_screen();
  void start_recording_selection(CaptureTarget target);
  // The tray's file pickers ("Open in Editor"); `file_picker_open_` allows one at a time.
  void open_file_picker(TrayIntent intent);
  void open_clipboard_in_editor();
  // Releases the frozen screen, parks the overlays when asked, opens the recording toolbar on `target` and
  // outlines a window target below the toolbar.
  void open_recording_control_for(RecordingTarget target, bool park);
  void quit();
  void toggle_icons();

  // Hands on to the start sequence, first hiding the icons when the settings ask.
  void start_with_icons(StartRequest request);
  void hide_icons_then_start(std::optional<StartRequest> deferred, bool previous_found,
                             CaptureGeneration previous, std::string title,
                             std::optional<IconSignal::Sender> signal, std::uint64_t cycle);

  void run_start_sequence(StartRequest request);
  [[nodiscard]] bool open_overlays(const StartRequest& request, bool frozen, CaptureGeneration generation);
  [[nodiscard]] std::optional<OverlayId> open_one(OverlayRequest request, CaptureGeneration generation,
                                                  std::string_view name);
  void open_after_freeze(FreezeOutcome outcome, StartRequest request, CaptureGeneration generation,
                         std::uint64_t cycle, bool opened);
  void release_then_open(StartRequest request, std::uint64_t cycle, std::optional<DesktopIconsGuard> guard);
  void pick_display(const DisplayBounds& display, bool close_overlays);
  // An area confirmed on an overlay: the cycle ends and the capture of `mode` starts.
  void confirm_overlay_selection(const DisplayRegion& region, CaptureMode mode);
  // A timer's area: the overlays stay committed over the countdown, the frozen screen is let go.
  void confirm_timer_selection(const DisplayRegion& region);
  void pick_window(const WindowInfo& window, const DisplayBounds& display, CaptureMode mode);
  void fetch_window_list(OverlayId overlay, std::uint64_t generation);
  // The colour picker's picture of `display` (from the frozen screen when it is frozen), read through a
  // private file that is gone whichever way it ends.
  void capture_color_frame(OverlayId overlay, std::uint64_t generation, const DisplayBounds& display);
  void copy_picked_color(const std::string& color);
  void remember_all_in_one_choice(AllInOneMode mode, CaptureTarget target);
  // Ends the cycle for a capture of the running one: the icons guard and the frozen frames go with it.
  [[nodiscard]] std::pair<std::optional<DesktopIconsGuard>, std::optional<FrozenFramesReservation>>
  finish_capture_cycle();
  void capture_whole_display(const DisplayBounds& display, std::uint64_t cycle);
  void report_start_failure(std::string_view title, std::string_view message);

  std::pair<bool, CaptureGeneration> end_capture_cycle(bool deferred);
  void hide_overlay_windows(std::vector<OverlayWindowEntry> windows);
  void show_overlay_windows_of_run(CaptureGeneration generation);
  void forget_released_generation(CaptureGeneration generation);
  void clear_released_generation_if(CaptureGeneration generation, std::uint64_t cycle);
  void store_desktop_icons_guard(DesktopIconsGuard guard);
  void release_desktop_icons_guard_if_current(const std::optional<DesktopIconsGuard>& guard);
  void restore_desktop_icons_later(std::optional<DesktopIconsGuard> guard);

  // Runs `work` on a background thread, then `then(result)` on the main thread while the coordinator lives.
  template <class Work, class Then>
  void in_background(Work work, Then then);
  // The ordered release of `generation` off the main thread; `then(released)` back on it.
  template <class Then>
  void release_in_background(CaptureGeneration generation, Then then);

  AppContext& context_;
  CaptureServices services_;
  CaptureOverlayState state_;
  std::uint8_t attach_edge_ = 0xFF;  // 0xFF: no attach request
  EditorAttachTarget attach_target_;
  bool file_picker_open_ = false;
};

// The quit job, on a background thread: shows the desktop icons (whatever holds them), waits for the
// editors' document writes, writes pending settings, then stops the daemon (the quit line; a line that
// cannot be written skips the grace; the child is killed and reaped; waiting calls end with "Daemon
// stopped").
void run_quit_job(const std::shared_ptr<DaemonClient>& daemon, const SettingsStore& settings);

}  // namespace kestrova
