#pragma once
// The daemon UI thread's side of a scroll capture: its windows, the auto-scroll loop (wheel notches, then
// a grab judged by the stitching), the panel's Auto, Done and Cancel actions and the Escape and Enter keys.
//
// Thread: every member function runs on the daemon UI thread (tasks posted by the module, timer ticks,
// button and key callbacks); the object is shared with those tasks through a shared_ptr. It locks the
// capture's state for the steps that need it and never blocks otherwise.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "common/router/router.h"
#include "common/scroll/scroll_capture_state.h"
#include "common/scroll/scroll_stitch.h"
#include "daemon/modules/scroll_capture/scroll_capture_services.h"

namespace kestrova {

// Auto-scroll timer period of a speed.
[[nodiscard]] std::chrono::milliseconds auto_scroll_period(AutoScrollSpeed speed);

class ScrollCaptureUi : public std::enable_shared_from_this<ScrollCaptureUi> {
 public:
  explicit ScrollCaptureUi(std::shared_ptr<const ScrollCaptureServices> services)
      : services_(std::move(services)) {}

  // The task "start" posts: opens the windows for `state` and answers `request_id` with {"started": true}
  // or UI_ERROR (then the state is reset and nothing stays open).
  void open_scroll_capture_windows(const std::string& request_id, SharedScrollCapture state,
                                   ScrollBounds rect, std::uint32_t dpi, bool native_controls);

  // Starts (or re-arms) the loop; the first grab is taken at once. Errors: ALREADY_FINISHING,
  // NOT_CAPTURING, CAPTURE_FAILED, SCROLL_ENDED, NO_OVERLAP, UI_ERROR.
  std::expected<void, HandlerError> start_auto_scroll(const SharedScrollCapture& state);
  void stop_auto_scroll(const SharedScrollCapture& state);

  // One timer period: a wheel notch, or after the step's last notch a grab; grabs repeat each period
  // until two in a row are identical (the application has repainted), at most ten, and only that
  // settled grab is judged.
  void tick();

  void scroll_capture_done();          // Done button, Enter
  void scroll_capture_panel_cancel();  // Cancel button, Escape
  void auto_button();                  // Auto/Stop button
  void take_scroll_capture_windows();  // closes whatever this thread shows
  void repaint_panel();

  // Bit 0 auto-scrolling, bit 8 done pending or finishing, bit 16 a cancel was requested; 0 without state.
  [[nodiscard]] std::uint32_t scroll_panel_flags();

 private:
  // With the state locked: grab the rectangle and judge it.
  std::expected<ScrollFrameOutcome, std::string> capture_scroll_frame(ScrollCaptureState& state);
  // One grab while the page is watched after a grab that could not be joined: true once the page changed
  // where no scroll explains it, false when the watch ended without a change, none while it goes on.
  std::expected<std::optional<bool>, std::string> watch_for_change(ScrollCaptureState& s);
  // With the state locked, after a step: one grab; nothing while it differs from the one before (the
  // application still repaints), else the judgement of the settled grab. The measuring step sizes the
  // steps first.
  std::expected<std::optional<ScrollFrameOutcome>, std::string> settled_scroll_frame(
      ScrollCaptureState& state);
  std::expected<std::vector<std::uint8_t>, std::string> grab_scroll_rect(const ScrollBounds& bounds);
  void send_event(std::string_view event, std::optional<Json> data = std::nullopt) const;

  const std::shared_ptr<const ScrollCaptureServices> services_;
  // All below: UI thread only.
  SharedScrollCapture state_;  // the capture the open windows belong to; empty when none is open
  bool windows_open_ = false;
  bool keys_listening_ = false;
  std::uint32_t dpi_ = 96;
};

}  // namespace kestrova
