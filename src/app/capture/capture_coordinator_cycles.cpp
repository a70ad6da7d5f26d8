/*
 * Ends capture cycles and settles what a cycle leaves behind: its overlay windows, the frozen
 * screen's generation and the hold on the desktop icons. Ending a cycle moves the counter on, so
 * work that kept the old number can tell it is late, and empties the shared state before windows
 * are parked or closed. A generation stays noted until a release is reported as successful on the
 * main thread, so after a failed release the next cycle end finds it again. Icon guards are taken
 * out of the state first and dropped on a background thread.
 */
#include <algorithm>

#include "app/capture/capture_coordinator_parts.h"
#include "common/sync/thread_check.h"

namespace kestrova {
using namespace coordinator_detail;

// ---- ending cycles

void CaptureCoordinator::note_unreleased_generation(CaptureGeneration generation) {
  KESTROVA_CHECK_UI_THREAD();
  if (generation == 0) return;
  // A note never lowers the number: with 6 noted, a late note of 5 keeps 6.
  state_.unreleased_generation = std::max(state_.unreleased_generation.value_or(0), generation);
}

std::pair<bool, CaptureGeneration> CaptureCoordinator::end_capture_cycle(bool deferred) {
  // Counted up first, so a continuation that compares the old number sees its cycle as ended.
  ++state_.cycle_counter;
  // Taken out of the state before sending, so a listener hears one 0 and the next cycle starts
  // without it.
  if (auto events = std::exchange(state_.cycle_events, std::nullopt)) events->send(0);
  std::vector<OverlayWindowEntry> windows = std::exchange(state_.overlay_windows, {});
  if (state_.desktop_icons_guard) {
    restore_desktop_icons_later(std::exchange(state_.desktop_icons_guard, std::nullopt));
  }
  std::pair<bool, CaptureGeneration> result{false, 0};
  if (state_.unreleased_generation || !windows.empty()) {
    CaptureGeneration generation = state_.unreleased_generation.value_or(0);
    // With 4 still noted and windows of generation 5 the result is {true, 5}. Windows that all
    // carry 0, with nothing noted, give {true, 0}: overlays were found, but there is nothing to
    // release.
    for (const OverlayWindowEntry& entry : windows) generation = std::max(generation, entry.generation);
    note_unreleased_generation(generation);
    result = {true, generation};
  }
  if (deferred) {
    // The list has already left the state, so a cycle that starts before this closure runs keeps
    // its own windows out of it.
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
    // Keeps the pool at one window per display: of two reusable windows on the same display the
    // first is parked and the second closed. A window that cannot be parked is closed as well.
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
  // Matches once per cycle: ending cycle 12 moves the counter to 13, so a second call with 12
  // returns false.
  if (state_.cycle_counter != cycle) return false;
  close_capture_overlays();
  return true;
}

bool CaptureCoordinator::committed_capture_may_run(std::uint64_t cycle) const {
  KESTROVA_CHECK_UI_THREAD();
  // Each intent starts a cycle, so a burst of them moves the counter past captures still on their way;
  // only a newer overlay on screen stands in their way (a grab would unmap it under the user).
  return state_.cycle_counter == cycle || state_.overlay_windows.empty();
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
  // A release of 5 that finishes after 6 was noted leaves 6 in place. With nothing noted the
  // comparison is unequal too, so this returns.
  if (state_.unreleased_generation != generation) return;
  state_.unreleased_generation.reset();
  if (context_.services.arm_idle_reclaim) context_.services.arm_idle_reclaim(context_);
}

void CaptureCoordinator::finish_freeze_after_capture(std::optional<CaptureGeneration> generation,
                                                     bool released) {
  // Acts only for the generation still noted; one already forgotten, or overtaken by a newer one,
  // needs no second release or message from here.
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
  // The cycle is compared as well, so a late result cannot clear what a newer cycle now answers
  // for.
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
  // Another holder may have stored its own guard meanwhile; only an equal one is let go.
  if (!guard || !state_.desktop_icons_guard || *state_.desktop_icons_guard != *guard) return;
  restore_desktop_icons_later(std::exchange(state_.desktop_icons_guard, std::nullopt));
}

void CaptureCoordinator::restore_desktop_icons_later(std::optional<DesktopIconsGuard> guard) {
  if (!guard) return;
  // The last reference may send "show": dropped off the main thread.
  run_in_background([guard = std::move(guard), cleanup = register_capture_cleanup()]() mutable {
    // Dropped before the cleanup completes, so completion means this reference is already gone.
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

}  // namespace kestrova
