/*
 * Carries out what is picked in the overlays. A screenshot pick ends the capture cycle, packs the
 * region or window with the reserved frozen frames and the hold on the desktop icons, and hands
 * the package to a services_ callback in a later turn of the main thread. Recording and timer
 * picks keep the overlays up instead and must have the frozen screen released before they go on.
 * Work that comes back later reaches the coordinator through a weak pointer, so it is dropped once
 * the coordinator is gone.
 */
#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <QWidget>

#include "app/capture/area_overlay.h"
#include "app/capture/capture_coordinator_parts.h"
#include "app/capture/capture_handoff.h"
#include "app/capture/screenshot_jobs.h"
#include "app/config/settings_store.h"
#include "app/daemon/daemon_client.h"
#include "app/render/images.h"
#include "app/system/clipboard.h"
#include "app/system/notifications.h"
#include "common/sync/thread_check.h"

namespace kestrova {
using namespace coordinator_detail;

// ---- overlay picks

void CaptureCoordinator::pick_display(const DisplayBounds& display, bool close_overlays) {
  // The frames are reserved before the overlays' generation is sent off for release below; in the
  // other order the release could come ahead of the reservation.
  std::optional<FrozenFramesReservation> frames;
  if (freeze_requested(true)) frames = context_.state.ledger->reserve_frozen_frames();
  if (close_overlays) {
    auto [found, generation] = dismiss_overlays();
    if (found && generation != 0) spawn_freeze_release(generation);
  }
  // Read after dismiss_overlays, so the selection carries the counter as the dismissal left it.
  const std::uint64_t cycle = state_.cycle_counter;
  // The posted lambda is not mutable, so its captures are const; the shared pointer still lets the
  // reservation be moved out of it. If the lambda returns early, the reservation goes away
  // together with it.
  auto shared = std::make_shared<std::optional<FrozenFramesReservation>>(std::move(frames));
  post_to_main_thread([self = weak_from_this(), display, cycle, shared] {
    auto coordinator = self.lock();
    if (!coordinator || !coordinator->services_.confirm_selection) return;
    coordinator->services_.confirm_selection(
        coordinator->context_,
        ConfirmedSelection{.display = display, .cycle = cycle, .frozen_frames = std::move(*shared)});
  });
}

void CaptureCoordinator::confirm_overlay_selection(const DisplayRegion& region, CaptureMode mode) {
  KESTROVA_CHECK_UI_THREAD();
  if (mode == CaptureMode::Recording) {
    // The overlays stay up around the chosen area while the toolbar waits.
    open_recording_control_for(RecordingTarget{.kind = RecordingTargetKind::Area,
                                               .x = region.rect.x,
                                               .y = region.rect.y,
                                               .width = region.rect.width,
                                               .height = region.rect.height,
                                               .display_id = region.display_id,
                                               .window_id = std::nullopt,
                                               .label = std::nullopt,
                                               .from_all_in_one = false},
                               false);
    return;
  }
  // The timer keeps its overlays and its cycle, so it must branch off before finish_capture_cycle
  // ends both.
  if (mode == CaptureMode::Timer) {
    confirm_timer_selection(region);
    return;
  }
  // This has to come before the selection is built: the cycle number stored there is read from the
  // state after the old cycle has ended.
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

// Joins owner and title with a dash, or gives the owner alone when the title is empty or only
// whitespace. Owner "Files" with title "Docs" gives "Files — Docs"; with title " \t" it gives
// "Files".
std::string recording_window_label(const WindowInfo& window) {
  const bool blank = window.title.find_first_not_of(" \t\r\n") == std::string::npos;
  return blank ? window.owner_name : fmt::format("{} \u2014 {}", window.owner_name, window.title);
}

// Releases the frozen screen under the overlays, if there is one, and then opens the recording
// control for the target. With park set, the overlay windows are parked first; window picks ask
// for this, while area picks keep the overlays around the chosen area.
void CaptureCoordinator::open_recording_control_for(RecordingTarget target, bool park) {
  KESTROVA_CHECK_UI_THREAD();
  CaptureGeneration frozen = 0;
  // The highest generation among the windows stands for all of them, and 0 means that none is
  // frozen. Windows with generations 3 and 5 lead to one release call, for 5.
  for (const OverlayWindowEntry& entry : state_.overlay_windows) frozen = std::max(frozen, entry.generation);
  // A recording reads the live screen: the frozen one goes first, and a failure leaves the overlays up.
  auto then = [frozen, target = std::move(target), park](CaptureCoordinator& self, bool released) {
    if (!released) {
      self.notify("Recording failed", kCouldNotRelease);
      return;
    }
    // Windows up to the released generation no longer hold a frozen screen, so a later look at the
    // entries must not find one to release again. With 5 released, entries at 3 and 5 drop to 0,
    // while one opened meanwhile at 6 keeps its number.
    for (OverlayWindowEntry& entry : self.state_.overlay_windows) {
      if (entry.generation <= frozen) entry.generation = 0;
    }
    self.forget_released_generation(frozen);
    if (park) {
      for (const OverlayWindowEntry& entry : self.state_.overlay_windows)
        (void)self.services_.overlays->park(entry.window);
    }
    if (!self.context_.services.open_recording_control) return;
    self.context_.services.open_recording_control(self.context_, target);
    // Only a window target gets an outline; an area target is done once the control is open.
    if (target.kind != RecordingTargetKind::Window || !target.window_id) return;
    const std::optional<std::uint64_t> below = recording_window_handle(self.context_.windows);
    if (self.context_.services.outline_recording_window)
      (void)self.context_.services.outline_recording_window(self.context_, *target.window_id, below);
  };
  // With nothing to release, the same callback is posted as if a release had succeeded. Both cases
  // thus continue in a later turn of the main thread, never inside this call.
  if (frozen == 0) {
    post_to_main_thread([self = weak_from_this(), then = std::move(then)]() mutable {
      if (auto coordinator = self.lock()) then(*coordinator, true);
    });
    return;
  }
  release_in_background(frozen, std::move(then));
}

void CaptureCoordinator::show_recording_area(const RecordingTarget& target) {
  services_.overlays->apply_recording_area(
      CaptureRect{.x = target.x, .y = target.y, .width = target.width, .height = target.height});
}

// Starts the countdown on the overlays that are already open and, once the frozen screen is
// released, passes the region on as a Timer selection. The cycle does not end here, so the
// selection carries the current number.
void CaptureCoordinator::confirm_timer_selection(const DisplayRegion& region) {
  // Takes the hold on the icons out of the state, so that it now belongs to this timer alone. The
  // callback either restores the icons from it or passes it on with the selection. It sits behind
  // a shared pointer because the callback is copied when it is posted below, and both copies must
  // refer to the one hold.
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
      // The release may take a while, and a newer cycle may have opened its own overlays by now;
      // those must not be closed. The icons are restored in either case, since this callback owns
      // the hold on them.
      if (self.state_.cycle_counter == cycle) self.close_capture_overlays();
      self.restore_desktop_icons_later(std::move(*icons));
      return;
    }
    // The same bookkeeping as for a recording: entries up to the released generation fall to 0,
    // and higher ones stay.
    for (OverlayWindowEntry& entry : self.state_.overlay_windows) {
      if (entry.generation <= frozen) entry.generation = 0;
    }
    self.forget_released_generation(frozen);
    if (!self.services_.confirm_selection) return;
    self.services_.confirm_selection(
        self.context_,
        ConfirmedSelection{
            .cycle = cycle, .region = region, .mode = CaptureMode::Timer, .icons_hold = std::move(*icons)});
  };
  if (frozen == 0) {
    post_to_main_thread([self = weak_from_this(), then]() mutable {
      if (auto coordinator = self.lock()) then(*coordinator, true);
    });
    return;
  }
  release_in_background(frozen, std::move(then));
}

// Ends the cycle and returns what the coming capture still needs from it: the hold on the icons
// and, when freezing is on, the reserved frames. Callers read the cycle counter only after this
// returns.
std::pair<std::optional<DesktopIconsGuard>, std::optional<FrozenFramesReservation>>
CaptureCoordinator::finish_capture_cycle() {
  // Both are secured before end_capture_cycle runs. It then finds no hold in the state that it
  // could give up, and the frames are reserved before the cycle that froze them ends.
  std::optional<DesktopIconsGuard> icons = std::exchange(state_.desktop_icons_guard, std::nullopt);
  std::optional<FrozenFramesReservation> frames;
  if (freeze_requested(true)) frames = context_.state.ledger->reserve_frozen_frames();
  // The hiding is posted first: the overlays are unmapped (and the server synced) before the capture.
  (void)end_capture_cycle(true);
  return {std::move(icons), std::move(frames)};
}

void CaptureCoordinator::pick_window(const WindowInfo& window, const DisplayBounds& display,
                                     CaptureMode mode) {
  KESTROVA_CHECK_UI_THREAD();
  // A window to record keeps the cycle open and parks the overlays; the other modes end the cycle
  // and capture the window.
  if (mode == CaptureMode::Recording) {
    const CaptureRect rect = window_device_rect(window.bounds);
    open_recording_control_for(RecordingTarget{.kind = RecordingTargetKind::Window,
                                               .x = rect.x,
                                               .y = rect.y,
                                               .width = rect.width,
                                               .height = rect.height,
                                               .display_id = display.id,
                                               .window_id = static_cast<std::uint64_t>(window.window_id),
                                               .label = recording_window_label(window),
                                               .from_all_in_one = false},
                               true);
    return;
  }
  auto [icons, frames] = finish_capture_cycle();
  const CaptureRect origin = display_capture_target(display);
  // The window's rectangle comes from window_device_rect, and the display's origin is stored
  // beside it instead of being subtracted. The scale is kept at 0.01 or more, so a display that
  // reports 0 does not bring a zero scale into later arithmetic.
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

// Fetches the windows off the main thread and delivers them with the overlay id and generation
// they were asked for, so the host can tell which request the answer belongs to. Without a daemon
// nothing is delivered at all.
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

// Gets the picture from which a colour is picked. On a live screen it is the picture already
// painted under the overlay; on a frozen one it is captured from the reserved frames in the
// background. A missing picture is reported and still delivered as null, so the overlay gets an
// answer either way.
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
  // Shared so that the background job, whose captures are const, can still move the reservation
  // out and use it up.
  auto held = std::make_shared<std::optional<FrozenFramesReservation>>(std::move(frames));
  in_background(
      [daemon = context_.state.daemon, area, held]() -> std::shared_ptr<const OverlayFrame> {
        if (!daemon) return nullptr;
        return color_frame_path(*daemon, area, std::move(*held));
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

// Stores the mode and its target for start_all_in_one to read back, but only while the setting to
// remember choices is on. Modes other than Screenshot and Record are ignored.
void CaptureCoordinator::remember_all_in_one_choice(AllInOneMode mode, CaptureTarget target) {
  KESTROVA_CHECK_UI_THREAD();
  if (mode != AllInOneMode::Screenshot && mode != AllInOneMode::Record) return;
  if (!settings_snapshot(context_.state.settings).all_in_one.remember_choices) return;
  // Indexed by the numeric value of the target, so the order of the names has to follow the
  // enumerators. Values above 2 are cut to 2 and stored as "screen".
  constexpr std::string_view kStored[] = {"area", "window", "screen"};
  const std::string name(kStored[std::min<std::uint8_t>(std::to_underlying(target), 2)]);
  update_settings(context_.state.settings, [&](SettingsConfig& config) {
    const bool record = mode == AllInOneMode::Record;
    config.all_in_one.last_mode = record ? "record" : "screenshot";
    (record ? config.all_in_one.last_targets.record : config.all_in_one.last_targets.screenshot) = name;
  });
}

void CaptureCoordinator::capture_whole_display(const DisplayBounds& display, std::uint64_t cycle) {
  // Asked here too, because start_whole_screen may post this call without having asked, and the
  // cycle can change before it runs.
  if (!committed_capture_may_run(cycle)) {
    notify("Capture Failed", kCaptureNotTaken);
    return;
  }
  if (services_.confirm_selection) {
    services_.confirm_selection(context_, ConfirmedSelection{.display = display, .cycle = cycle});
  }
}

// Clears the pending attach request before notifying, so that a start that failed leaves no attach
// waiting for a capture that will not come.
void CaptureCoordinator::report_start_failure(std::string_view title, std::string_view message) {
  clear_attach();
  notify(title, message);
}

}  // namespace kestrova
