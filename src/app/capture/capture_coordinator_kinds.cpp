/*
 * Turns a capture request into a StartRequest and sends it either straight to run_start_sequence
 * or through start_with_icons, which can hide the desktop icons first. A start is refused or its
 * displays are looked up before the old overlays are dismissed; the generation those overlays held
 * then travels in the request, so that a later step can release it. When there is no display to
 * choose, the whole-screen start builds no request: it releases what is still frozen and captures
 * the first display directly.
 */
#include "app/capture/capture_coordinator_parts.h"
#include "app/config/settings_store.h"
#include "app/system/platform_capability.h"
#include "common/sync/thread_check.h"

namespace kestrova {
using namespace coordinator_detail;

// ---- capture kinds

void CaptureCoordinator::start_area_capture(CaptureMode mode) {
  KESTROVA_CHECK_UI_THREAD();
  if (common_refusals(mode)) return;
  // A refused start does not get as far as this dismissal. A previous generation of 0 means the
  // old overlays held no frozen screen, so nothing has to be released later.
  auto [found, previous] = dismiss_overlays();
  StartRequest request{.kind = StartKind::Area,
                       .previous_found = found,
                       .previous_generation = previous,
                       .title = std::string(capture_failure_title(mode)),
                       .mode = mode};
  // These two modes skip the icon hiding. EditorAttach still asks for a freeze, while Recording
  // asks for the live screen.
  if (mode == CaptureMode::Recording || mode == CaptureMode::EditorAttach) {
    request.freeze_wanted = mode == CaptureMode::EditorAttach;
    run_start_sequence(std::move(request));
    return;
  }
  // Of the modes that get this far, only Scroll asks for no freeze.
  request.freeze_wanted = mode != CaptureMode::Scroll;
  start_with_icons(std::move(request));
}

void CaptureCoordinator::start_window_capture(CaptureMode mode) {
  KESTROVA_CHECK_UI_THREAD();
  if (common_refusals(mode)) return;
  auto [found, previous] = dismiss_overlays();
  // The icons are left alone in every mode here, because the request does not pass through
  // start_with_icons.
  run_start_sequence(
      StartRequest{.kind = StartKind::WindowPicker,
                   .previous_found = found,
                   .previous_generation = previous,
                   .freeze_wanted = mode == CaptureMode::Area,
                   .title = mode == CaptureMode::Recording ? "Recording failed" : "Capture Failed",
                   .mode = mode});
}

void CaptureCoordinator::start_all_in_one() {
  if (common_refusals(CaptureMode::Area)) return;
  const SettingsConfig settings = settings_snapshot(context_.state.settings);
  bool record = false;
  CaptureTarget target = CaptureTarget::Area;
  if (settings.all_in_one.remember_choices) {
    // A remembered "record" counts only while recording is supported. Without that capability the
    // start becomes a screenshot and takes the screenshot's own last target, not the recording's.
    record = settings.all_in_one.last_mode == "record" && supports(Capability::Recording);
    target = parse_recording_target(record ? settings.all_in_one.last_targets.record
                                           : settings.all_in_one.last_targets.screenshot);
    if (!supports(recording_target_capability(target))) target = CaptureTarget::Area;
  }
  auto [found, previous] = dismiss_overlays();
  start_with_icons(StartRequest{.kind = StartKind::AllInOne,
                                .previous_found = found,
                                .previous_generation = previous,
                                .freeze_wanted = true,
                                .title = record ? "Recording failed" : "Capture Failed",
                                .all_in_one = record ? AllInOneMode::Record : AllInOneMode::Screenshot,
                                .target = target});
}

void CaptureCoordinator::start_whole_screen() {
  if (common_refusals(CaptureMode::Area)) return;
  std::vector<DisplayBounds> displays = services_.overlays->list_displays();
  // Checked before anything is dismissed, so a start without a display leaves the open overlays as
  // they were.
  if (displays.empty()) {
    notify("Capture failed", "No display available");
    return;
  }
  auto [found, previous] = dismiss_overlays();
  if (displays.size() == 1 || !supports(Capability::DisplayChoice)) {
    // Read after dismiss_overlays, so the value belongs to this start even if the dismissal moved
    // the counter on.
    const std::uint64_t cycle = state_.cycle_counter;
    const DisplayBounds display = displays.front();
    // Without a frozen generation left over there is nothing to wait for, and the capture is only
    // posted to the main thread.
    if (!(found && previous != 0)) {
      post_to_main_thread([self = weak_from_this(), display, cycle] {
        if (auto coordinator = self.lock()) coordinator->capture_whole_display(display, cycle);
      });
      return;
    }
    // Noted while the release is still under way; the note is cleared in the callback, and only
    // after the release succeeded.
    note_unreleased_generation(previous);
    release_in_background(previous, [display, cycle, previous](CaptureCoordinator& self, bool released) {
      if (!self.committed_capture_may_run(cycle)) {
        self.notify("Capture Failed", kCaptureNotTaken);
        return;
      }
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

void CaptureCoordinator::start_recording_selection(CaptureTarget target) {
  if (!supports(Capability::Recording)) return;
  if (services_.recording_is_active && services_.recording_is_active()) return;
  if (target == CaptureTarget::Area) {
    start_area_capture(CaptureMode::Recording);
    return;
  }
  if (target == CaptureTarget::Window) {
    start_window_capture(CaptureMode::Recording);
    return;
  }
  // The area and window starts above ask common_refusals themselves, so it is asked here only for
  // the display path.
  if (common_refusals(CaptureMode::Recording)) return;
  std::vector<DisplayBounds> displays = services_.overlays->list_displays();
  if (displays.empty()) {
    notify("Recording failed", "No display available");
    return;
  }
  auto [found, previous] = dismiss_overlays();
  // Two displays with DisplayChoice give a picker. One display, or two without that capability,
  // give DisplayRecording, for which open_overlays goes straight to the first display.
  const bool picker = displays.size() > 1 && supports(Capability::DisplayChoice);
  run_start_sequence(StartRequest{.kind = picker ? StartKind::RecordingPicker : StartKind::DisplayRecording,
                                  .previous_found = found,
                                  .previous_generation = previous,
                                  .title = "Recording failed",
                                  .mode = CaptureMode::Recording,
                                  .displays = std::move(displays)});
}

}  // namespace kestrova
