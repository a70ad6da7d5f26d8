/*
 * Takes a StartRequest from the first check to open overlays. run_start_sequence passes through
 * stages: it waits for pending cleanups, restores icons still left hidden, then either freezes the
 * screen or opens on the live one. A stage that has to wait runs in the background and enters the
 * sequence again from the top. The cycle counter is what ties these steps together: callbacks
 * compare it with the value they started from and abandon a start that has been replaced. Icon
 * hiding runs beside a frozen start and ahead of a live one.
 */
#include <algorithm>

#include <fmt/format.h>

#include "app/capture/capture_coordinator_parts.h"
#include "app/capture/grab_cloak.h"
#include "app/capture/screen_freeze.h"
#include "app/system/notifications.h"
#include "common/sync/thread_check.h"

namespace kestrova {
using namespace coordinator_detail;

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
  // Copied now, because the request is moved away before the title is needed.
  const std::string title = request.title;
  if (request.freeze_wanted) {
    // The start sequence runs now; its freeze waits for the hide's word on the signal.
    auto [sender, receiver] = IconSignal::make();
    request.icon_signal = std::move(receiver);
    // Read before the start sequence runs, so the hiding is tied to the cycle in which the request
    // was made even if the sequence moves the counter.
    const std::uint64_t cycle = state_.cycle_counter;
    run_start_sequence(std::move(request));
    // Registered after the start sequence took its snapshot of the cleanups: it must not wait for this one.
    hide_icons_then_start(std::nullopt, false, 0, title, std::move(sender), cycle);
  } else {
    // No signal is needed here: the hiding itself carries the request and starts it when done.
    hide_icons_then_start(std::move(request), found, previous, title, std::nullopt, state_.cycle_counter);
  }
}

// Hides the icons in the background and settles the result on the main thread. A live start passes
// its request as deferred; a frozen start passes a signal instead, because its sequence is already
// running and waits for the answer.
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
  // The cleanup is registered here, before the background job begins, so a start that comes in
  // meanwhile finds it and waits until the hiding is settled. For that reason each way out of the
  // callback has to complete it.
  auto held = std::make_shared<Held>(Held{std::move(deferred), previous_found, previous, std::move(title),
                                          std::move(signal), register_capture_cleanup(), cycle});
  in_background(
      [daemon = context_.state.daemon, settings = context_.state.settings] {
        return hide_desktop_icons_for_capture(daemon, settings);
      },
      [held](CaptureCoordinator& self,
             std::expected<std::optional<DesktopIconsGuard>, std::string> hidden) mutable {
        // The start was replaced or the icon handling has shut down. The sender is dropped without
        // sending anything, and the deferred request is not run.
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
        // A deferred start will now never run, so the old frozen generation it was to release is
        // released here. With a signal the error is sent to the waiting freeze instead of being
        // notified on the spot.
        if (!hidden) {
          if (held->deferred && held->previous_found) self.spawn_freeze_release(held->previous);
          if (!held->signal) self.notify(held->title, hidden.error());
          held->cleanup.complete();
          if (held->signal) held->signal->try_send(hidden.error());
          return;
        }
        // The hold is stored before the deferred start runs, because run_start_sequence copies it
        // from the state in order to give it up if opening fails. A successful hide may also bring
        // no hold, and then nothing is stored.
        if (*hidden) self.store_desktop_icons_guard(std::move(**hidden));
        // The cleanup is still pending at this point. If the sequence finds it, it waits in the
        // background and not here, so the completion on the next line can let it go on.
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
    // If the cycle changes during the wait, the request is dropped together with the generation in
    // it. Noting that generation first keeps it known as unreleased.
    if (previous_pending) note_unreleased_generation(request.previous_generation);
    auto shared = std::make_shared<StartRequest>(std::move(request));
    in_background(
        [cleanups = std::move(cleanups)] {
          for (const PendingCleanup& cleanup : cleanups) cleanup.wait();
          return true;
        },
        [shared, cycle](CaptureCoordinator& self, bool) {
          // Only a start that is still current goes on; one replaced during the wait ends here
          // without a message.
          if (self.state_.cycle_counter == cycle && !desktop_icons_closed()) {
            self.run_start_sequence(std::move(*shared));
          }
        });
    return;
  }
  if (desktop_icons_need_restore()) {
    if (previous_pending) note_unreleased_generation(request.previous_generation);
    auto shared = std::make_shared<StartRequest>(std::move(request));
    // The restore registers a cleanup of its own, so another start arriving meanwhile waits for it
    // in the stage above instead of restoring a second time.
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

  // This copy remembers which hold the start began with, so that a failed opening gives up that
  // one and not a hold stored later.
  std::optional<DesktopIconsGuard> guard = state_.desktop_icons_guard;
  // The two display recording kinds are never frozen, whatever the request says, because a
  // recording reads the live screen.
  const bool frozen = request.kind != StartKind::RecordingPicker &&
                      request.kind != StartKind::DisplayRecording && freeze_requested(request.freeze_wanted);
  if (frozen) {
    // The new generation is noted before the freeze is attempted, so it is already on record if
    // the task fails halfway. The old generation goes into the task as well, which is why this
    // path does not release it separately.
    const CaptureGeneration generation = context_.state.ledger->next_capture_generation();
    note_unreleased_generation(generation);
    FreezeTask task(context_.state.ledger, daemon_freeze_wire(context_.state.daemon), request.previous_found,
                    request.previous_generation, generation, std::move(request.icon_signal));
    // Moving from an optional leaves it engaged with a moved-from value; the reset makes the
    // request truly carry no signal from here on.
    request.icon_signal.reset();
    // The windows are created before the freeze runs and shown by open_after_freeze once it has
    // answered. The freeze runs even if opening failed, and opened tells that callback to undo it.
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

  // No freeze will listen on this path, so the receiver is dropped.
  request.icon_signal.reset();
  if (!previous_pending) {
    // When nothing opens, the icons must not stay hidden for a capture that does not happen.
    if (open_overlays(request, false, 0)) return;
    release_desktop_icons_guard_if_current(guard);
    return;
  }
  note_unreleased_generation(request.previous_generation);
  release_then_open(std::move(request), cycle, std::move(guard));
}

// Opens live overlays only after the old frozen screen has been released; before that they would
// open over a stale picture. If the release fails, nothing opens, the icons are given back and the
// failure is reported.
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

// Shows or undoes the overlays once the freeze has answered. An inconsistent outcome or one with a
// reason stops the start, while outcome.error is only logged and the overlays are still shown.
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
    // Keeps the generation that may still be frozen on record. If overlays were up, it is the one
    // they held; if none had opened, it is this run's own, so run 7 is noted as 7 even without a
    // window.
    note_unreleased_generation(found && dismissed != 0 ? dismissed : generation);
    clear_attach();
    if (context_.notifier) show_notification_with_detail(*context_.notifier, request.title, *failure);
    return;
  }
  if (outcome.error) fmt::print(stderr, "[freeze] {}\n", *outcome.error);
  if (opened) clear_released_generation_if(generation, cycle);
  show_overlay_windows_of_run(generation);
  if (opened) return;
  // Nothing opened, so nobody will use the hidden icons or the frozen screen: the hold is given up
  // if the cycle is still current, and the generation is released in the background.
  if (state_.cycle_counter == cycle) release_desktop_icons_guard_if_current(state_.desktop_icons_guard);
  release_in_background(generation, [generation, cycle](CaptureCoordinator& self, bool released) {
    if (released) self.clear_released_generation_if(generation, cycle);
  });
}

// Gets one overlay window for a display, from the pool if one is kept for that display id,
// otherwise newly opened, and records it in overlay_windows under the given generation. Errors are
// only logged; the caller decides what a missing window means.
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
    // Overwriting with the last entry and popping removes it without shifting the rest: taking A
    // from A, B, C leaves C, B. The entry is gone before reuse is tried, so a window that fails is
    // not picked again.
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

// Opens the overlays for a request, one for each display. True means the start stands; false means
// it has ended or taken another way, and the caller then gives up the icons and any frozen screen.
bool CaptureCoordinator::open_overlays(const StartRequest& request, bool frozen,
                                       CaptureGeneration generation) {
  if (request.kind == StartKind::DisplayRecording) {
    if (!request.displays.empty() && services_.open_recording_control) {
      services_.open_recording_control(context_, request.displays.front());
    }
    // True even when no control was opened, because this kind has no overlays whose absence would
    // count as a failure.
    return true;
  }
  const bool picker = request.kind == StartKind::DisplayPicker || request.kind == StartKind::RecordingPicker;
  // Pickers use the list taken when the request was made, so the choice offered matches the one it
  // was based on. The other kinds ask again, as displays may have changed while the start was
  // waiting.
  std::vector<DisplayBounds> displays = picker ? request.displays : services_.overlays->list_displays();
  if (displays.empty()) {
    notify("Capture failed", "No display available");
    return false;
  }
  OverlayRequest overlay{
      .mode = request.mode, .all_in_one = request.all_in_one, .target = request.target, .frozen = frozen};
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
    // Area stays with the defaults set above; DisplayRecording has already returned.
    default:
      break;
  }
  std::size_t opened = 0;
  for (const DisplayBounds& display : displays) {
    overlay.display = display;
    // Marks the first window that really opens, not the first display. If display 1 of 3 fails,
    // display 2 is marked and display 3 is not, so the mark that becomes activate is not lost with
    // a failed window.
    overlay.first = opened == 0;
    if (open_one(overlay, generation, name)) ++opened;
  }
  if (picker) {
    // A picker with a display missing would hide a choice, so it needs all of them. If only one of
    // two opens, the picker is given up and the first display is taken: captured for
    // DisplayPicker, passed to the recording control for RecordingPicker.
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
  // The other kinds work with any overlay at all, so one of three is enough.
  if (opened > 0) return true;
  notify("Capture failed", "Could not open the overlay");
  if (request.kind == StartKind::Area && request.mode == CaptureMode::EditorAttach) {
    post_to_main_thread([self = weak_from_this()] {
      if (auto coordinator = self.lock()) coordinator->clear_attach();
    });
  }
  return false;
}

// Opens an area overlay for the first display ahead of time and leaves it in the pool, where
// open_one finds it by display id. A display that already has a pooled window is skipped, so
// calling this again adds no second one.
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
    // Looked up again because the window may have left the pool between posting and running.
    const auto& pool = coordinator->state_.overlay_pool;
    if (std::any_of(pool.begin(), pool.end(),
                    [&](const PooledOverlayWindow& p) { return p.window == window; }))
      coordinator->services_.overlays->warm(window);
  });
}

}  // namespace kestrova
