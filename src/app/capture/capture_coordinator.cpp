#include "app/capture/capture_coordinator.h"

#include <algorithm>
#include <shared_mutex>

#include <fmt/format.h>
#include <QCoreApplication>

#include "app/capture/area_overlay.h"
#include "app/capture/capture_delivery.h"
#include "app/capture/capture_handoff.h"
#include "app/capture/grab_cloak.h"
#include "app/capture/overlay_windows_qt.h"
#include "app/capture/screen_freeze.h"
#include "app/capture/screenshot_jobs.h"
#include "app/config/config_dir.h"
#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/daemon/daemon_client.h"
#include "app/render/images.h"
#include "app/runtime/main_thread.h"
#include "app/system/clipboard.h"
#include "app/system/desktop_services.h"
#include "app/system/notifications.h"
#include "app/system/platform_capability.h"
#include "common/sync/thread_check.h"
#include "platform/x11/ewmh.h"

namespace kestrova {
namespace {

inline constexpr std::string_view kCouldNotRelease = "Could not release the frozen screen";
inline constexpr std::string_view kCouldNotRestoreIcons = "Could not restore desktop icons";
inline constexpr std::uint8_t kNoAttach = 0xFF;

// Recording targets.
inline constexpr std::uint8_t kTargetArea = 0;
inline constexpr std::uint8_t kTargetWindow = 1;
inline constexpr std::uint8_t kTargetScreen = 2;

std::uint8_t parse_recording_target(std::string_view text) {
  if (text == "window") return kTargetWindow;
  if (text == "screen") return kTargetScreen;
  return kTargetArea;
}

std::uint8_t recording_target_capability(std::uint8_t target) {
  switch (target) {
    case kTargetWindow:
      return capability::kWindowCapture;
    case kTargetScreen:
      return capability::kScreenCapture;
    default:
      return capability::kAreaCapture;
  }
}

}  // namespace

CaptureServices default_capture_services() {
  // One road for every capture, so deliveries (and the history) keep their order.
  auto road = std::make_shared<std::shared_ptr<AreaCaptureRoad>>();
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
          [](std::uint8_t capability) {
            if (!platform_supports(capability)) return false;
            return capability != capability::kDesktopIcons || platform::desktop_window_exists();
          },
      .confirm_selection =
          [road_of](AppContext& c, ConfirmedSelection selection) {
            road_of(c)->confirm_selection(handoff_of_display(std::move(selection)));
          },
      .open_recording_control =
          [](AppContext& c, const DisplayBounds&) {
            report_unavailable(c, "capture", "the recording control window", "recording-control");
          },
      .recording_is_active = [] { return false; },
      .quit_application = [] { QCoreApplication::quit(); },
      .capture_window = [road_of](AppContext& c,
                                  PickedWindow window) { road_of(c)->capture_window(std::move(window)); },
  };
}

template <class Work, class Then>
void CaptureCoordinator::in_background(Work work, Then then) {
  run_in_background([work = std::move(work), then = std::move(then), self = weak_from_this()]() mutable {
    auto result = work();
    post_to_main_thread([result = std::move(result), then = std::move(then), self]() mutable {
      if (auto coordinator = self.lock()) then(*coordinator, std::move(result));
    });
  });
}

template <class Then>
void CaptureCoordinator::release_in_background(CaptureGeneration generation, Then then) {
  in_background([ledger = context_.state.ledger, wire = daemon_freeze_wire(context_.state.daemon),
                 generation] { return ledger->release_freeze_for_generation(wire, generation); },
                std::move(then));
}

std::shared_ptr<CaptureCoordinator> CaptureCoordinator::create(AppContext& context,
                                                               CaptureServices services) {
  KESTROVA_CHECK_UI_THREAD();
  auto coordinator =
      std::shared_ptr<CaptureCoordinator>(new CaptureCoordinator(context, std::move(services)));
  if (coordinator->services_.overlays) {
    coordinator->services_.overlays->on_escape = [weak = std::weak_ptr(coordinator)](OverlayId) {
      if (auto self = weak.lock()) {
        // Escape in an area overlay: a mode-6 capture gives the editor back, then the cycle ends.
        self->clear_attach();
        self->close_capture_overlays();
      }
    };
    coordinator->services_.overlays->on_confirm =
        [weak = std::weak_ptr(coordinator)](OverlayId, const DisplayRegion& region, std::uint8_t mode) {
          if (auto self = weak.lock()) self->confirm_overlay_selection(region, mode);
        };
    coordinator->services_.overlays->on_pick_window = [weak = std::weak_ptr(coordinator)](
                                                          OverlayId, const WindowInfo& window,
                                                          const DisplayBounds& display, std::uint8_t mode) {
      if (auto self = weak.lock()) self->pick_window(window, display, mode);
    };
    coordinator->services_.overlays->on_window_list_needed = [weak = std::weak_ptr(coordinator)](
                                                                 OverlayId id, std::uint64_t generation) {
      if (auto self = weak.lock()) self->fetch_window_list(id, generation);
    };
    coordinator->services_.overlays->on_color_frame_needed = [weak = std::weak_ptr(coordinator)](
                                                                 OverlayId id, std::uint64_t generation,
                                                                 const DisplayBounds& display) {
      if (auto self = weak.lock()) self->capture_color_frame(id, generation, display);
    };
    coordinator->services_.overlays->on_color_picked = [weak = std::weak_ptr(coordinator)](
                                                           OverlayId, const std::string& color) {
      if (auto self = weak.lock()) self->copy_picked_color(color);
    };
    coordinator->services_.overlays->remembered_targets = [weak = std::weak_ptr(coordinator)] {
      std::pair<std::uint8_t, std::uint8_t> targets{kTargetArea, kTargetArea};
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
                                                                std::uint8_t mode, std::uint8_t target) {
      if (auto self = weak.lock()) self->remember_all_in_one_choice(mode, target);
    };
    coordinator->services_.overlays->on_pick_display =
        [weak = std::weak_ptr(coordinator)](OverlayId, const DisplayBounds& display, std::uint8_t mode) {
          if (auto self = weak.lock(); self && mode != capture_mode::kRecording)
            self->pick_display(display, true);
        };
    if (context.trace.enabled()) {
      coordinator->services_.overlays->trace = [&trace = context.trace](std::string_view kind,
                                                                        std::string_view detail) {
        trace.line(kind, detail);
      };
    }
  }
  return coordinator;
}

CaptureCoordinator::CaptureCoordinator(AppContext& context, CaptureServices services)
    : context_(context), services_(std::move(services)) {}

bool CaptureCoordinator::supports(std::uint8_t capability) const {
  return services_.supports ? services_.supports(capability) : platform_supports(capability);
}

bool CaptureCoordinator::freeze_requested(bool wanted) const {
  return wanted && supports(capability::kFreezeScreen) &&
         capture_freeze_requested(context_.state.settings, true);
}

bool CaptureCoordinator::hide_icons_enabled() const {
  return supports(capability::kDesktopIcons) && hide_desktop_icons_enabled(context_.state.settings);
}

void CaptureCoordinator::notify(std::string_view title, std::string_view message) {
  if (context_.notifier) show_notification(*context_.notifier, title, message);
}

// ---- dispatch

void CaptureCoordinator::dispatch_capture_action(TrayIntent intent, const IntentEvent&) {
  KESTROVA_CHECK_UI_THREAD();
  using enum TrayIntent;
  context_.trace.line("dispatch", tray_intent_id(intent));
  const bool supported =
      intent_supported(intent, [this](std::uint8_t capability) { return supports(capability); });
  if (!supported) {
    notify("Not available", "This action is not supported in the current desktop session");
    return;
  }
  switch (intent) {
    case kAllInOne:
      start_all_in_one();
      break;
    case kCaptureScreen:
      start_whole_screen();
      break;
    case kCaptureArea:
      start_area_capture(capture_mode::kArea);
      break;
    case kCaptureWindow:
      start_window_capture(capture_mode::kArea);
      break;
    case kScrollCapture:
      if (!SCROLL_CAPTURE_ACTIVE)
        start_capture_if_supported(capture_mode::kScroll, capability::kScrollCapture);
      break;
    case kCaptureText:
      start_capture_if_supported(capture_mode::kText, capability::kTextRecognition);
      break;
    case kScanQrCode:
      start_capture_if_supported(capture_mode::kQrCode, capability::kQrCodeScan);
      break;
    case kTimerCapture:
      if (!TIMER_CAPTURE_BUSY) start_capture_if_supported(capture_mode::kTimer, capability::kTimerCapture);
      break;
    case kRecordScreen:
      start_recording_selection(kTargetScreen);
      break;
    case kRecordArea:
      start_recording_selection(kTargetArea);
      break;
    case kRecordWindow:
      start_recording_selection(kTargetWindow);
      break;
    case kHistory:
      context_.services.open_history(context_);
      break;
    case kToggleDesktopIcons:
      toggle_icons();
      break;
    case kOpenSettings:
      context_.services.open_settings(context_, 0);
      break;
    case kOpenAbout:
      context_.services.open_settings(context_, 8);
      break;
    case kOpenInVideoEditor:
      context_.services.open_video_editor(context_, std::nullopt);
      break;
    case kStopRecording:
      // Only a running recording has a control window to stop it; none exists without recordings.
      if (services_.recording_is_active && services_.recording_is_active()) {
        context_.services.open_recording_control(context_);
      }
      break;
    case kQuit:
      quit();
      break;
    default:
      // File pickers, the clipboard editor, hiding the tray icon and the issue page belong to the shell.
      report_unavailable(context_, "capture", fmt::format("the action \"{}\"", tray_intent_id(intent)),
                         fmt::format("action {}", tray_intent_id(intent)));
      break;
  }
}

bool CaptureCoordinator::common_refusals(std::uint8_t mode) {
  if (desktop_icons_closed()) return true;
  return mode != capture_mode::kEditorAttach && attach_edge_ != kNoAttach;
}

void CaptureCoordinator::start_capture_if_supported(std::uint8_t mode, std::uint8_t capability) {
  if (supports(capability)) {
    start_area_capture(mode);
  } else {
    notify("Not available", "This capture mode is not supported on this platform");
  }
}

void CaptureCoordinator::start_area_capture(std::uint8_t mode) {
  KESTROVA_CHECK_UI_THREAD();
  if (common_refusals(mode)) return;
  auto [found, previous] = dismiss_overlays();
  StartRequest request{.kind = StartKind::Area,
                       .previous_found = found,
                       .previous_generation = previous,
                       .title = std::string(capture_failure_title(mode)),
                       .mode = mode};
  if (mode == capture_mode::kRecording || mode == capture_mode::kEditorAttach) {
    request.freeze_wanted = mode == capture_mode::kEditorAttach;
    run_start_sequence(std::move(request));
    return;
  }
  request.freeze_wanted = mode != capture_mode::kScroll;
  start_with_icons(std::move(request));
}

void CaptureCoordinator::start_window_capture(std::uint8_t mode) {
  KESTROVA_CHECK_UI_THREAD();
  if (common_refusals(mode)) return;
  auto [found, previous] = dismiss_overlays();
  run_start_sequence(
      StartRequest{.kind = StartKind::WindowPicker,
                   .previous_found = found,
                   .previous_generation = previous,
                   .freeze_wanted = mode == capture_mode::kArea,
                   .title = mode == capture_mode::kRecording ? "Recording failed" : "Capture Failed",
                   .mode = mode});
}

void CaptureCoordinator::start_all_in_one() {
  if (common_refusals(capture_mode::kArea)) return;
  const SettingsConfig settings = settings_snapshot(context_.state.settings);
  bool record = false;
  std::uint8_t target = kTargetArea;
  if (settings.all_in_one.remember_choices) {
    record = settings.all_in_one.last_mode == "record" && supports(capability::kRecording);
    target = parse_recording_target(record ? settings.all_in_one.last_targets.record
                                           : settings.all_in_one.last_targets.screenshot);
    if (!supports(recording_target_capability(target))) target = kTargetArea;
  }
  auto [found, previous] = dismiss_overlays();
  start_with_icons(StartRequest{.kind = StartKind::AllInOne,
                                .previous_found = found,
                                .previous_generation = previous,
                                .freeze_wanted = true,
                                .title = record ? "Recording failed" : "Capture Failed",
                                .mode = static_cast<std::uint8_t>(record ? 1 : 0),
                                .target = target});
}

void CaptureCoordinator::start_whole_screen() {
  if (common_refusals(capture_mode::kArea)) return;
  std::vector<DisplayBounds> displays = services_.overlays->list_displays();
  if (displays.empty()) {
    notify("Capture failed", "No display available");
    return;
  }
  auto [found, previous] = dismiss_overlays();
  if (displays.size() == 1 || !supports(capability::kDisplayChoice)) {
    const std::uint64_t cycle = state_.cycle_counter;
    const DisplayBounds display = displays.front();
    if (!(found && previous != 0)) {
      post_to_main_thread([self = weak_from_this(), display, cycle] {
        if (auto coordinator = self.lock()) coordinator->capture_whole_display(display, cycle);
      });
      return;
    }
    note_unreleased_generation(previous);
    release_in_background(previous, [display, cycle, previous](CaptureCoordinator& self, bool released) {
      if (self.state_.cycle_counter != cycle) return;
      if (!released) {
        self.notify("Capture Failed", kCouldNotRelease);
        return;
      }
      self.clear_released_generation_if(previous, cycle);
      self.capture_whole_display(display, cycle);
    });
    return;
  }
  StartRequest request{.kind = StartKind::DisplayPicker,
                       .previous_found = found,
                       .previous_generation = previous,
                       .freeze_wanted = true,
                       .title = "Capture Failed",
                       .displays = std::move(displays)};
  // Before the picker, the icons are hidden only together with a freeze.
  if (!freeze_requested(true) || !hide_icons_enabled()) {
    run_start_sequence(std::move(request));
    return;
  }
  start_with_icons(std::move(request));
}

void CaptureCoordinator::start_recording_selection(std::uint8_t target) {
  if (!supports(capability::kRecording)) return;
  if (services_.recording_is_active && services_.recording_is_active()) return;
  if (target == kTargetArea) {
    start_area_capture(capture_mode::kRecording);
    return;
  }
  if (target == kTargetWindow) {
    start_window_capture(capture_mode::kRecording);
    return;
  }
  if (common_refusals(capture_mode::kRecording)) return;
  std::vector<DisplayBounds> displays = services_.overlays->list_displays();
  if (displays.empty()) {
    notify("Recording failed", "No display available");
    return;
  }
  auto [found, previous] = dismiss_overlays();
  const bool picker = displays.size() > 1 && supports(capability::kDisplayChoice);
  run_start_sequence(StartRequest{.kind = picker ? StartKind::RecordingPicker : StartKind::DisplayRecording,
                                  .previous_found = found,
                                  .previous_generation = previous,
                                  .title = "Recording failed",
                                  .mode = capture_mode::kRecording,
                                  .displays = std::move(displays)});
}

// ---- icons before the start

void CaptureCoordinator::start_with_icons(StartRequest request) {
  request.freeze_wanted = freeze_requested(request.freeze_wanted);
  if (!hide_icons_enabled()) {
    run_start_sequence(std::move(request));
    return;
  }
  const bool found = request.previous_found;
  const CaptureGeneration previous = request.previous_generation;
  if (found) note_unreleased_generation(previous);
  const std::string title = request.title;
  if (request.freeze_wanted) {
    // The start sequence runs now; its freeze waits for the hide's word on the signal.
    auto [sender, receiver] = IconSignal::make();
    request.icon_signal = std::move(receiver);
    const std::uint64_t cycle = state_.cycle_counter;
    run_start_sequence(std::move(request));
    // Registered after the start sequence took its snapshot of the cleanups: it must not wait for this one.
    hide_icons_then_start(std::nullopt, false, 0, title, std::move(sender), cycle);
  } else {
    hide_icons_then_start(std::move(request), found, previous, title, std::nullopt, state_.cycle_counter);
  }
}

void CaptureCoordinator::hide_icons_then_start(std::optional<StartRequest> deferred, bool previous_found,
                                               CaptureGeneration previous, std::string title,
                                               std::optional<IconSignal::Sender> signal,
                                               std::uint64_t cycle) {
  struct Held {
    std::optional<StartRequest> deferred;
    bool previous_found;
    CaptureGeneration previous;
    std::string title;
    std::optional<IconSignal::Sender> signal;
    CaptureCleanup cleanup;
    std::uint64_t cycle;
  };
  auto held = std::make_shared<Held>(Held{std::move(deferred), previous_found, previous, std::move(title),
                                          std::move(signal), register_capture_cleanup(), cycle});
  in_background(
      [daemon = context_.state.daemon, settings = context_.state.settings] {
        return hide_desktop_icons_for_capture(daemon, settings);
      },
      [held](CaptureCoordinator& self,
             std::expected<std::optional<DesktopIconsGuard>, std::string> hidden) mutable {
        if (self.state_.cycle_counter != held->cycle || desktop_icons_closed()) {
          held->signal.reset();
          // Dropping the guard may show the icons: off the main thread, then the cleanup completes.
          run_in_background([guard = hidden ? std::move(*hidden) : std::nullopt,
                             cleanup = std::move(held->cleanup)]() mutable {
            guard.reset();
            cleanup.complete();
          });
          return;
        }
        if (!hidden) {
          if (held->deferred && held->previous_found) self.spawn_freeze_release(held->previous);
          if (!held->signal) self.notify(held->title, hidden.error());
          held->cleanup.complete();
          if (held->signal) held->signal->try_send(hidden.error());
          return;
        }
        if (*hidden) self.store_desktop_icons_guard(std::move(**hidden));
        if (held->deferred) self.run_start_sequence(std::move(*held->deferred));
        held->cleanup.complete();
        if (held->signal) held->signal->try_send(std::nullopt);
      });
}

// ---- start sequences

void CaptureCoordinator::run_start_sequence(StartRequest request) {
  if (desktop_icons_closed()) return;
  const std::uint64_t cycle = state_.cycle_counter;
  const bool previous_pending = request.previous_found && request.previous_generation != 0;

  std::vector<PendingCleanup> cleanups = pending_capture_cleanups();
  if (!cleanups.empty()) {
    if (previous_pending) note_unreleased_generation(request.previous_generation);
    auto shared = std::make_shared<StartRequest>(std::move(request));
    in_background(
        [cleanups = std::move(cleanups)] {
          for (const PendingCleanup& cleanup : cleanups) cleanup.wait();
          return true;
        },
        [shared, cycle](CaptureCoordinator& self, bool) {
          if (self.state_.cycle_counter == cycle && !desktop_icons_closed()) {
            self.run_start_sequence(std::move(*shared));
          }
        });
    return;
  }
  if (desktop_icons_need_restore()) {
    if (previous_pending) note_unreleased_generation(request.previous_generation);
    auto shared = std::make_shared<StartRequest>(std::move(request));
    in_background(
        [daemon = context_.state.daemon, cleanup = register_capture_cleanup()]() mutable {
          const bool restored = restore_desktop_icons_if_needed(*daemon);
          cleanup.complete();
          return restored;
        },
        [shared, cycle](CaptureCoordinator& self, bool restored) {
          if (self.state_.cycle_counter != cycle || desktop_icons_closed()) return;
          if (restored) {
            self.run_start_sequence(std::move(*shared));
          } else {
            self.report_start_failure(shared->title, kCouldNotRestoreIcons);
          }
        });
    return;
  }

  std::optional<DesktopIconsGuard> guard = state_.desktop_icons_guard;
  const bool frozen = request.kind != StartKind::RecordingPicker &&
                      request.kind != StartKind::DisplayRecording && freeze_requested(request.freeze_wanted);
  if (frozen) {
    const CaptureGeneration generation = context_.state.ledger->next_capture_generation();
    note_unreleased_generation(generation);
    FreezeTask task(context_.state.ledger, daemon_freeze_wire(context_.state.daemon), request.previous_found,
                    request.previous_generation, generation, std::move(request.icon_signal));
    request.icon_signal.reset();
    const bool opened = open_overlays(request, true, generation);
    // The freeze photographs the screen: what is mapped now stays so until it answered.
    auto cloak = std::make_shared<GrabCloak>(context_.windows);
    unmap_overlays_for_grab();
    auto shared = std::make_shared<StartRequest>(std::move(request));
    in_background(
        [task = std::move(task)]() mutable { return task.run(); },
        [shared, generation, cycle, opened, cloak](CaptureCoordinator& self, FreezeOutcome outcome) {
          cloak->reveal();  // under the overlays, which are raised when shown
          self.open_after_freeze(std::move(outcome), std::move(*shared), generation, cycle, opened);
        });
    return;
  }

  request.icon_signal.reset();
  if (!previous_pending) {
    if (open_overlays(request, false, 0)) return;
    release_desktop_icons_guard_if_current(guard);
    return;
  }
  note_unreleased_generation(request.previous_generation);
  release_then_open(std::move(request), cycle, std::move(guard));
}

void CaptureCoordinator::release_then_open(StartRequest request, std::uint64_t cycle,
                                           std::optional<DesktopIconsGuard> guard) {
  const CaptureGeneration previous = request.previous_generation;
  auto shared = std::make_shared<StartRequest>(std::move(request));
  release_in_background(
      previous, [shared, cycle, previous, guard = std::move(guard)](CaptureCoordinator& self, bool released) {
        if (self.state_.cycle_counter != cycle) return;
        if (!released) {
          self.release_desktop_icons_guard_if_current(guard);
          self.report_start_failure(shared->title, kCouldNotRelease);
          return;
        }
        self.clear_released_generation_if(previous, cycle);
        if (!self.open_overlays(*shared, false, 0)) self.release_desktop_icons_guard_if_current(guard);
      });
}

void CaptureCoordinator::open_after_freeze(FreezeOutcome outcome, StartRequest request,
                                           CaptureGeneration generation, std::uint64_t cycle, bool opened) {
  std::optional<std::string> failure;
  if (!outcome.consistent) {
    failure = std::string(kCouldNotRelease);
  } else if (outcome.reason) {
    failure = outcome.reason;
  }
  if (failure) {
    if (state_.cycle_counter != cycle) return;
    auto [found, dismissed] = dismiss_overlays();
    note_unreleased_generation(found && dismissed != 0 ? dismissed : generation);
    clear_attach();
    if (context_.notifier) show_notification_with_detail(*context_.notifier, request.title, *failure);
    return;
  }
  if (outcome.error) fmt::print(stderr, "[freeze] {}\n", *outcome.error);
  if (opened) clear_released_generation_if(generation, cycle);
  show_overlay_windows_of_run(generation);
  if (opened) return;
  if (state_.cycle_counter == cycle) release_desktop_icons_guard_if_current(state_.desktop_icons_guard);
  release_in_background(generation, [generation, cycle](CaptureCoordinator& self, bool released) {
    if (released) self.clear_released_generation_if(generation, cycle);
  });
}

std::optional<OverlayId> CaptureCoordinator::open_one(OverlayRequest request, CaptureGeneration generation,
                                                      std::string_view name) {
  OverlayHost& host = *services_.overlays;
  std::string error;
  const std::uint64_t key = request.display.id;
  auto pooled = std::find_if(state_.overlay_pool.begin(), state_.overlay_pool.end(),
                             [&](const PooledOverlayWindow& p) { return p.display_key == key; });
  std::optional<OverlayId> window;
  if (pooled != state_.overlay_pool.end()) {
    const OverlayId reused = pooled->window;
    *pooled = state_.overlay_pool.back();
    state_.overlay_pool.pop_back();
    if (!host.reuse(reused, request, error)) {
      fmt::print(stderr, "[overlay] failed to reuse {}: {}\n", name, error);
      return std::nullopt;
    }
    window = reused;
  } else {
    window = host.open(request, error);
    if (!window) {
      fmt::print(stderr, "[overlay] failed to open {}: {}\n", name, error);
      return std::nullopt;
    }
  }
  state_.overlay_windows.push_back(OverlayWindowEntry{.reusable = true,
                                                      .display_key = key,
                                                      .window = *window,
                                                      .generation = generation,
                                                      .activate = request.first});
  return window;
}

bool CaptureCoordinator::open_overlays(const StartRequest& request, bool frozen,
                                       CaptureGeneration generation) {
  if (request.kind == StartKind::DisplayRecording) {
    if (!request.displays.empty() && services_.open_recording_control) {
      services_.open_recording_control(context_, request.displays.front());
    }
    return true;
  }
  const bool picker = request.kind == StartKind::DisplayPicker || request.kind == StartKind::RecordingPicker;
  std::vector<DisplayBounds> displays = picker ? request.displays : services_.overlays->list_displays();
  if (displays.empty()) {
    notify("Capture failed", "No display available");
    return false;
  }
  OverlayRequest overlay{.mode = request.mode, .target = request.target, .frozen = frozen};
  std::string_view name = "the area overlay";
  switch (request.kind) {
    case StartKind::AllInOne:
      overlay.role = OverlayRole::AllInOne;
      name = "the all-in-one overlay";
      break;
    case StartKind::WindowPicker:
      overlay.role = OverlayRole::WindowPicker;
      name = "the window picker";
      break;
    case StartKind::DisplayPicker:
    case StartKind::RecordingPicker:
      overlay.role = OverlayRole::DisplayPicker;
      name = "the display picker";
      break;
    default:
      break;
  }
  std::size_t opened = 0;
  for (const DisplayBounds& display : displays) {
    overlay.display = display;
    overlay.first = opened == 0;
    if (open_one(overlay, generation, name)) ++opened;
  }
  if (picker) {
    if (opened == displays.size()) return true;
    if (request.kind == StartKind::DisplayPicker) {
      pick_display(displays.front(), opened > 0);
    } else {
      (void)dismiss_overlays();
      post_to_main_thread([self = weak_from_this(), display = displays.front()] {
        if (auto coordinator = self.lock(); coordinator && coordinator->services_.open_recording_control) {
          coordinator->services_.open_recording_control(coordinator->context_, display);
        }
      });
    }
    return false;
  }
  if (opened > 0) return true;
  notify("Capture failed", "Could not open the overlay");
  if (request.kind == StartKind::Area && request.mode == capture_mode::kEditorAttach) {
    post_to_main_thread([self = weak_from_this()] {
      if (auto coordinator = self.lock()) coordinator->clear_attach();
    });
  }
  return false;
}

void CaptureCoordinator::pick_display(const DisplayBounds& display, bool close_overlays) {
  std::optional<FrozenFramesReservation> frames;
  if (freeze_requested(true)) frames = context_.state.ledger->reserve_frozen_frames();
  if (close_overlays) {
    auto [found, generation] = dismiss_overlays();
    if (found && generation != 0) spawn_freeze_release(generation);
  }
  const std::uint64_t cycle = state_.cycle_counter;
  auto shared = std::make_shared<std::optional<FrozenFramesReservation>>(std::move(frames));
  post_to_main_thread([self = weak_from_this(), display, cycle, shared] {
    auto coordinator = self.lock();
    if (!coordinator || !coordinator->services_.confirm_selection) return;
    coordinator->services_.confirm_selection(
        coordinator->context_,
        ConfirmedSelection{.display = display, .cycle = cycle, .frozen_frames = std::move(*shared)});
  });
}

void CaptureCoordinator::confirm_overlay_selection(const DisplayRegion& region, std::uint8_t mode) {
  KESTROVA_CHECK_UI_THREAD();
  if (mode == capture_mode::kRecording) {
    report_unavailable(context_, "capture", "the recording control window", "recording-control");
    return;
  }
  if (mode == capture_mode::kTimer) {
    confirm_timer_selection(region);
    return;
  }
  auto [icons, frames] = finish_capture_cycle();
  auto selection = std::make_shared<ConfirmedSelection>(ConfirmedSelection{.cycle = state_.cycle_counter,
                                                                           .frozen_frames = std::move(frames),
                                                                           .region = region,
                                                                           .mode = mode,
                                                                           .icons_hold = std::move(icons)});
  post_to_main_thread([self = weak_from_this(), selection] {
    auto coordinator = self.lock();
    if (!coordinator || !coordinator->services_.confirm_selection) return;
    coordinator->services_.confirm_selection(coordinator->context_, std::move(*selection));
  });
}

void CaptureCoordinator::confirm_timer_selection(const DisplayRegion& region) {
  auto icons = std::make_shared<std::optional<DesktopIconsGuard>>(
      std::exchange(state_.desktop_icons_guard, std::nullopt));
  const std::uint64_t cycle = state_.cycle_counter;
  // The overlays stay for the countdown, committed: the chosen area shows and nothing else is taken.
  services_.overlays->start_timer();
  CaptureGeneration frozen = 0;
  for (const OverlayWindowEntry& entry : state_.overlay_windows) frozen = std::max(frozen, entry.generation);
  // The countdown ends on the live screen: the frozen one goes first.
  auto then = [cycle, region, icons, frozen](CaptureCoordinator& self, bool released) {
    if (!released) {
      self.notify("Timer Capture Failed", kCouldNotRelease);
      if (self.state_.cycle_counter == cycle) self.close_capture_overlays();
      self.restore_desktop_icons_later(std::move(*icons));
      return;
    }
    for (OverlayWindowEntry& entry : self.state_.overlay_windows) {
      if (entry.generation <= frozen) entry.generation = 0;
    }
    self.forget_released_generation(frozen);
    if (!self.services_.confirm_selection) return;
    self.services_.confirm_selection(
        self.context_,
        ConfirmedSelection{
            .cycle = cycle, .region = region, .mode = capture_mode::kTimer, .icons_hold = std::move(*icons)});
  };
  if (frozen == 0) {
    post_to_main_thread([self = weak_from_this(), then]() mutable {
      if (auto coordinator = self.lock()) then(*coordinator, true);
    });
    return;
  }
  release_in_background(frozen, std::move(then));
}

std::pair<std::optional<DesktopIconsGuard>, std::optional<FrozenFramesReservation>>
CaptureCoordinator::finish_capture_cycle() {
  std::optional<DesktopIconsGuard> icons = std::exchange(state_.desktop_icons_guard, std::nullopt);
  std::optional<FrozenFramesReservation> frames;
  if (freeze_requested(true)) frames = context_.state.ledger->reserve_frozen_frames();
  // The hiding is posted first: the overlays are unmapped (and the server synced) before the capture.
  (void)end_capture_cycle(true);
  return {std::move(icons), std::move(frames)};
}

void CaptureCoordinator::pick_window(const WindowInfo& window, const DisplayBounds& display,
                                     std::uint8_t mode) {
  KESTROVA_CHECK_UI_THREAD();
  if (mode == capture_mode::kRecording) {
    report_unavailable(context_, "capture", "the recording control window", "recording-control");
    return;
  }
  auto [icons, frames] = finish_capture_cycle();
  const CaptureRect origin = display_capture_target(display);
  auto picked = std::make_shared<PickedWindow>(
      PickedWindow{.window_id = static_cast<std::uint64_t>(window.window_id),
                   .bounds = DisplayRegion{.rect = window_device_rect(window.bounds),
                                           .scale_factor = std::max(display.scale, 0.01),
                                           .display_origin_x = origin.x,
                                           .display_origin_y = origin.y,
                                           .display_id = display.id},
                   .cycle = state_.cycle_counter,
                   .frozen_frames = std::move(frames),
                   .icons_hold = std::move(icons)});
  post_to_main_thread([self = weak_from_this(), picked] {
    auto coordinator = self.lock();
    if (!coordinator || !coordinator->services_.capture_window) return;
    coordinator->services_.capture_window(coordinator->context_, std::move(*picked));
  });
}

void CaptureCoordinator::fetch_window_list(OverlayId overlay, std::uint64_t generation) {
  KESTROVA_CHECK_UI_THREAD();
  auto daemon = context_.state.daemon;
  if (!daemon) return;
  // A list that cannot be fetched arrives empty: the picker then highlights and picks nothing.
  in_background([daemon] { return daemon->list_windows(); },
                [overlay, generation](CaptureCoordinator& self, std::vector<WindowInfo> windows) {
                  self.services_.overlays->deliver_window_list(overlay, generation, std::move(windows));
                });
}

void CaptureCoordinator::capture_color_frame(OverlayId overlay, std::uint64_t generation,
                                             const DisplayBounds& display) {
  KESTROVA_CHECK_UI_THREAD();
  if (!freeze_requested(true)) {
    // Live, a grab now would hold the overlay itself: the picture the window painted under it serves.
    post_to_main_thread([self = weak_from_this(), overlay, generation] {
      auto coordinator = self.lock();
      if (!coordinator) return;
      auto frame = coordinator->services_.overlays->painted_frame(overlay);
      if (!frame) coordinator->notify("Pick failed", "Could not read the display pixels");
      coordinator->services_.overlays->deliver_color_frame(overlay, generation, std::move(frame));
    });
    return;
  }
  std::optional<FrozenFramesReservation> frames = context_.state.ledger->reserve_frozen_frames();
  const CaptureRect rect = display_capture_target(display);
  AreaCaptureTarget area{DisplayRegion{.rect = rect,
                                       .scale_factor = std::max(display.scale, 0.01),
                                       .display_origin_x = rect.x,
                                       .display_origin_y = rect.y,
                                       .display_id = display.id},
                         std::nullopt,
                         {}};
  auto held = std::make_shared<std::optional<FrozenFramesReservation>>(std::move(frames));
  in_background(
      [daemon = context_.state.daemon, area, held]() -> std::shared_ptr<const OverlayFrame> {
        if (!daemon) return nullptr;
        // The picture lives only in our own 0700 folder, and only while it is read.
        auto file = PrivateCaptureFile::create_named("kestrova-color-frame");
        if (!file) return nullptr;
        if (!request_area_capture(*daemon, area, file->path(), std::move(*held))) return nullptr;
        auto decoded = render::decode_image_file(file->path().string());
        if (!decoded || decoded->width == 0 || decoded->height == 0) return nullptr;
        return std::make_shared<const OverlayFrame>(
            OverlayFrame{decoded->width, decoded->height, decoded->to_rgba8()});
      },
      [overlay, generation](CaptureCoordinator& self, std::shared_ptr<const OverlayFrame> frame) {
        if (!frame) self.notify("Pick failed", "Could not read the display pixels");
        self.services_.overlays->deliver_color_frame(overlay, generation, std::move(frame));
      });
}

void CaptureCoordinator::copy_picked_color(const std::string& color) {
  KESTROVA_CHECK_UI_THREAD();
  write_clipboard_text(color);
  if (context_.notifier)
    show_transient_notification(*context_.notifier, "Color copied",
                                fmt::format("{} copied to the clipboard", color));
  close_capture_overlays();
}

void CaptureCoordinator::remember_all_in_one_choice(std::uint8_t mode, std::uint8_t target) {
  KESTROVA_CHECK_UI_THREAD();
  if (mode != all_in_one_mode::kScreenshot && mode != all_in_one_mode::kRecord) return;
  if (!settings_snapshot(context_.state.settings).all_in_one.remember_choices) return;
  constexpr std::string_view kStored[] = {"area", "window", "screen"};
  const std::string name(kStored[std::min<std::uint8_t>(target, 2)]);
  update_settings(context_.state.settings, [&](SettingsConfig& config) {
    const bool record = mode == all_in_one_mode::kRecord;
    config.all_in_one.last_mode = record ? "record" : "screenshot";
    (record ? config.all_in_one.last_targets.record : config.all_in_one.last_targets.screenshot) = name;
  });
}

void CaptureCoordinator::capture_whole_display(const DisplayBounds& display, std::uint64_t cycle) {
  if (state_.cycle_counter != cycle) return;
  if (services_.confirm_selection) {
    services_.confirm_selection(context_, ConfirmedSelection{.display = display, .cycle = cycle});
  }
}

void CaptureCoordinator::report_start_failure(std::string_view title, std::string_view message) {
  clear_attach();
  notify(title, message);
}

// ---- ending cycles

void CaptureCoordinator::note_unreleased_generation(CaptureGeneration generation) {
  KESTROVA_CHECK_UI_THREAD();
  if (generation == 0) return;
  state_.unreleased_generation = std::max(state_.unreleased_generation.value_or(0), generation);
}

std::pair<bool, CaptureGeneration> CaptureCoordinator::end_capture_cycle(bool deferred) {
  ++state_.cycle_counter;
  if (auto events = std::exchange(state_.cycle_events, std::nullopt)) events->send(0);
  std::vector<OverlayWindowEntry> windows = std::exchange(state_.overlay_windows, {});
  if (state_.desktop_icons_guard) {
    restore_desktop_icons_later(std::exchange(state_.desktop_icons_guard, std::nullopt));
  }
  std::pair<bool, CaptureGeneration> result{false, 0};
  if (state_.unreleased_generation || !windows.empty()) {
    CaptureGeneration generation = state_.unreleased_generation.value_or(0);
    for (const OverlayWindowEntry& entry : windows) generation = std::max(generation, entry.generation);
    note_unreleased_generation(generation);
    result = {true, generation};
  }
  if (deferred) {
    post_to_main_thread([self = weak_from_this(), windows = std::move(windows)]() mutable {
      if (auto coordinator = self.lock()) coordinator->hide_overlay_windows(std::move(windows));
    });
  } else {
    hide_overlay_windows(std::move(windows));
  }
  return result;
}

void CaptureCoordinator::hide_overlay_windows(std::vector<OverlayWindowEntry> windows) {
  bool pooled_any = false;
  for (const OverlayWindowEntry& entry : windows) {
    const bool display_pooled =
        std::any_of(state_.overlay_pool.begin(), state_.overlay_pool.end(),
                    [&](const PooledOverlayWindow& p) { return p.display_key == entry.display_key; });
    if (entry.reusable && !display_pooled && services_.overlays->park(entry.window)) {
      state_.overlay_pool.push_back(
          PooledOverlayWindow{.window = entry.window, .display_key = entry.display_key});
      pooled_any = true;
      continue;
    }
    services_.overlays->close(entry.window);
  }
  if (pooled_any && context_.services.arm_idle_reclaim) context_.services.arm_idle_reclaim(context_);
}

std::pair<bool, CaptureGeneration> CaptureCoordinator::dismiss_overlays() {
  KESTROVA_CHECK_UI_THREAD();
  return end_capture_cycle(false);
}

void CaptureCoordinator::dismiss_overlays_deferred() {
  KESTROVA_CHECK_UI_THREAD();
  auto [found, generation] = end_capture_cycle(true);
  if (found && generation != 0) spawn_freeze_release(generation);
}

void CaptureCoordinator::close_capture_overlays() {
  KESTROVA_CHECK_UI_THREAD();
  dismiss_overlays_deferred();
}

bool CaptureCoordinator::dismiss_if_current(std::uint64_t cycle) {
  KESTROVA_CHECK_UI_THREAD();
  if (state_.cycle_counter != cycle) return false;
  close_capture_overlays();
  return true;
}

bool CaptureCoordinator::set_cycle_events(std::uint64_t cycle, WakeSender<std::uint8_t> events) {
  KESTROVA_CHECK_UI_THREAD();
  if (state_.cycle_counter != cycle) return false;
  state_.cycle_events = std::move(events);
  return true;
}

void CaptureCoordinator::spawn_freeze_release(CaptureGeneration generation) {
  KESTROVA_CHECK_UI_THREAD();
  if (generation == 0) return;
  release_in_background(generation, [generation](CaptureCoordinator& self, bool released) {
    if (released) self.forget_released_generation(generation);
  });
}

void CaptureCoordinator::forget_released_generation(CaptureGeneration generation) {
  if (state_.unreleased_generation != generation) return;
  state_.unreleased_generation.reset();
  if (context_.services.arm_idle_reclaim) context_.services.arm_idle_reclaim(context_);
}

void CaptureCoordinator::finish_freeze_after_capture(std::optional<CaptureGeneration> generation,
                                                     bool released) {
  if (!generation || *generation == 0 || state_.unreleased_generation != *generation) return;
  if (released) {
    forget_released_generation(*generation);
    return;
  }
  release_in_background(*generation, [g = *generation](CaptureCoordinator& self, bool again) {
    if (again) {
      self.forget_released_generation(g);
    } else {
      self.notify("Screen still frozen",
                  "The frozen screen could not be released. The next capture will retry before opening.");
    }
  });
}

void CaptureCoordinator::clear_released_generation_if(CaptureGeneration generation, std::uint64_t cycle) {
  if (state_.cycle_counter == cycle && state_.unreleased_generation == generation) {
    state_.unreleased_generation.reset();
  }
}

void CaptureCoordinator::show_overlay_windows_of_run(CaptureGeneration generation) {
  for (const OverlayWindowEntry& entry : state_.overlay_windows) {
    if (entry.generation == generation) services_.overlays->show(entry.window, entry.activate);
  }
}

void CaptureCoordinator::store_desktop_icons_guard(DesktopIconsGuard guard) {
  if (state_.desktop_icons_guard)
    restore_desktop_icons_later(std::exchange(state_.desktop_icons_guard, std::nullopt));
  state_.desktop_icons_guard = std::move(guard);
}

void CaptureCoordinator::release_desktop_icons_guard_if_current(
    const std::optional<DesktopIconsGuard>& guard) {
  if (!guard || !state_.desktop_icons_guard || *state_.desktop_icons_guard != *guard) return;
  restore_desktop_icons_later(std::exchange(state_.desktop_icons_guard, std::nullopt));
}

void CaptureCoordinator::restore_desktop_icons_later(std::optional<DesktopIconsGuard> guard) {
  if (!guard) return;
  // The last reference may send "show": dropped off the main thread.
  run_in_background([guard = std::move(guard), cleanup = register_capture_cleanup()]() mutable {
    guard.reset();
    cleanup.complete();
  });
}

void CaptureCoordinator::unmap_overlays_for_grab() {
  KESTROVA_CHECK_UI_THREAD();
  if (services_.overlays) services_.overlays->unmap_for_grab();
}

void CaptureCoordinator::trim_overlays() {
  KESTROVA_CHECK_UI_THREAD();
  if (services_.overlays) services_.overlays->trim();
}

void CaptureCoordinator::clear_attach() {
  KESTROVA_CHECK_UI_THREAD();
  if (attach_edge_ == kNoAttach) return;
  attach_edge_ = kNoAttach;
  if (auto reappear = std::exchange(attach_target_, {}).show_again) reappear();
}

void CaptureCoordinator::request_editor_attach(std::uint8_t edge, std::function<void()> reappear) {
  KESTROVA_CHECK_UI_THREAD();
  request_editor_attach(edge, EditorAttachTarget{.show_again = std::move(reappear), .add_image_layer = {}});
}

void CaptureCoordinator::request_editor_attach(std::uint8_t edge, EditorAttachTarget target) {
  KESTROVA_CHECK_UI_THREAD();
  if (attach_edge_ != kNoAttach) return;
  attach_edge_ = edge;
  attach_target_ = std::move(target);
  start_area_capture(capture_mode::kEditorAttach);
}

std::optional<std::pair<std::uint8_t, EditorAttachTarget>> CaptureCoordinator::take_attach() {
  KESTROVA_CHECK_UI_THREAD();
  if (attach_edge_ == kNoAttach) return std::nullopt;
  return std::pair{std::exchange(attach_edge_, kNoAttach), std::exchange(attach_target_, {})};
}

void CaptureCoordinator::prewarm_area_overlay() {
  KESTROVA_CHECK_UI_THREAD();
  std::vector<DisplayBounds> displays = services_.overlays->list_displays();
  if (displays.empty()) return;
  const DisplayBounds& display = displays.front();
  if (std::any_of(state_.overlay_pool.begin(), state_.overlay_pool.end(),
                  [&](const PooledOverlayWindow& p) { return p.display_key == display.id; })) {
    return;
  }
  std::string error;
  auto window = services_.overlays->open(
      OverlayRequest{.role = OverlayRole::Area, .display = display, .frozen = true}, error);
  if (!window) {
    fmt::print(stderr, "[overlay] failed to open {}: {}\n", "the prewarmed area overlay", error);
    return;
  }
  state_.overlay_pool.push_back(PooledOverlayWindow{.window = *window, .display_key = display.id});
  // Readied once start-up is through, so start-up does not wait for it; a capture that took the window
  // meanwhile has readied it itself.
  post_to_main_thread([self = weak_from_this(), window = *window] {
    auto coordinator = self.lock();
    if (!coordinator) return;
    const auto& pool = coordinator->state_.overlay_pool;
    if (std::any_of(pool.begin(), pool.end(),
                    [&](const PooledOverlayWindow& p) { return p.window == window; }))
      coordinator->services_.overlays->warm(window);
  });
}

// ---- toggle and quit

void CaptureCoordinator::toggle_icons() {
  std::vector<PendingCleanup> cleanups = pending_capture_cleanups();
  in_background(
      [daemon = context_.state.daemon, cleanups = std::move(cleanups),
       cleanup = register_capture_cleanup()]() mutable {
        for (const PendingCleanup& pending : cleanups) pending.wait();
        toggle_desktop_icons(*daemon);
        cleanup.complete();
        return true;
      },
      [](CaptureCoordinator& self, bool) {
        if (self.context_.services.refresh_tray_menu) self.context_.services.refresh_tray_menu(self.context_);
      });
}

void CaptureCoordinator::quit() {
  if (!close_desktop_icons()) return;
  dismiss_overlays_deferred();
  in_background(
      [daemon = context_.state.daemon, settings = context_.state.settings] {
        run_quit_job(daemon, settings);
        return true;
      },
      [](CaptureCoordinator& self, bool) {
        if (self.services_.quit_application) self.services_.quit_application();
      });
}

void run_quit_job(const std::shared_ptr<DaemonClient>& daemon, const SettingsStore& settings) {
  if (daemon) (void)release_desktop_icons(*daemon, IconsOwner::Quit);
  flush_settings(settings);
  // Writes the quit line (its failure skips the grace), ends and reaps the child, fails waiting calls.
  if (daemon) daemon->shutdown();
}

}  // namespace kestrova
