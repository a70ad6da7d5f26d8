/*
 * Drives a scroll capture from the UI thread. Opening the windows stores the shared state, and
 * each timer tick then does one thing: send a wheel notch, take a grab to see whether the page has
 * settled, or watch a page that changed or could not be joined. A judged grab reports progress,
 * lets the loop go on, starts a watch or ends the loop. The helpers that take the state by
 * reference need its lock held by the caller, while the public methods lock it themselves and must
 * be called without it.
 */
#include "daemon/modules/scroll_capture/scroll_capture_ui.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/scroll/scroll_steps.h"
#include "common/sync/thread_check.h"
#include "daemon/trace/trace_log.h"

namespace kestrova {
namespace {

using u64 = std::uint64_t;

HandlerError error(std::string_view code, std::string message) {
  return HandlerError{std::string(code), std::move(message)};
}

// Resets the loop only. The frames, the speed and a measured notch_px stay, so a later start can
// continue the same capture without measuring again. The caller holds the state's lock.
void clear_loop(ScrollCaptureState& s) {
  s.auto_scrolling = false;
  s.wheel_notches_sent = 0;
  s.step_notches = 0;
  s.owed_notches = 0;
  s.capture_pending = false;
  s.measuring_notch = false;  // an unfinished measurement starts again with the next start
  s.settle_grab.clear();
  s.settle_grabs = 0;
  s.settle_changes = 0;
  s.watch_grabs = 0;
  s.judge_after_watch = false;
}

// Grabs watched after a grab that could not be joined: about a second of the page at the fast speed.
constexpr u64 kWatchGrabs = 40;
// Grabs that must show no change in place before a step that saw one is judged.
constexpr u64 kQuietGrabs = 15;

}  // namespace

// The period paces the grabs as well as the notches, since each tick does one or the other. At
// Medium the 15 quiet grabs take about 450 ms, at Slow about 600 ms.
std::chrono::milliseconds auto_scroll_period(AutoScrollSpeed speed) {
  switch (speed) {
    case AutoScrollSpeed::Slow:
      return std::chrono::milliseconds(40);
    case AutoScrollSpeed::Fast:
      return std::chrono::milliseconds(20);
    case AutoScrollSpeed::Medium:
      break;
  }
  return std::chrono::milliseconds(30);
}

void ScrollCaptureUi::send_event(std::string_view event, std::optional<Json> data) const {
  if (trace_enabled()) trace_log(fmt::format("event {} {}", event, data ? data->dump() : ""));
  services_->send_event(event, std::move(data));
}

void ScrollCaptureUi::open_scroll_capture_windows(const std::string& request_id, SharedScrollCapture state,
                                                  ScrollBounds rect, std::uint32_t dpi,
                                                  bool native_controls) {
  KESTROVA_CHECK_UI_THREAD();
  // Windows and keys of an earlier capture go first, so at most one set is open and state_ never
  // points to a capture other than the one shown.
  take_scroll_capture_windows();
  dpi_ = std::max<std::uint32_t>(dpi, 96);
  // The callbacks hold a weak pointer: one that fires after this object is gone does nothing, and
  // one that is running keeps the object alive until it returns.
  std::weak_ptr<ScrollCaptureUi> weak = weak_from_this();
  auto on = [weak](void (ScrollCaptureUi::*action)()) {
    return [weak, action] {
      if (auto self = weak.lock()) (self.get()->*action)();
    };
  };
  ScrollCapturePlatform::PanelActions actions{on(&ScrollCaptureUi::tick), on(&ScrollCaptureUi::auto_button),
                                              on(&ScrollCaptureUi::scroll_capture_done),
                                              on(&ScrollCaptureUi::scroll_capture_panel_cancel), [weak] {
                                                auto self = weak.lock();
                                                return self ? self->scroll_panel_flags() : 0u;
                                              }};

  // Undoes a partial open. The capture is reset under its lock, then whatever the two flags say is
  // open gets closed, and the request is answered with the error.
  auto fail = [&](std::string message) {
    {
      std::lock_guard g(state->lock);
      state->state = ScrollCaptureState{};
    }
    take_scroll_capture_windows();
    services_->answer_error(request_id, "UI_ERROR", message);
  };
  if (auto opened = services_->platform->open_windows(rect, dpi_, native_controls, std::move(actions));
      !opened) {
    return fail(std::move(opened).error());
  }
  // Set before the keys are asked for, so that a failure there closes the windows through fail.
  windows_open_ = true;
  state_ = state;
  if (native_controls) {
    auto keys = services_->platform->listen_keys(on(&ScrollCaptureUi::scroll_capture_panel_cancel),
                                                 on(&ScrollCaptureUi::scroll_capture_done));
    if (!keys) return fail(std::move(keys).error());
    keys_listening_ = true;
  }
  services_->answer(request_id, Json{{"started", true}});
}

// A call while the loop runs only restarts the timer with the current speed and keeps the step in
// progress. Otherwise the first grab is judged before any notch is sent, and the timer starts
// last, so a failure on the way has only the state to undo.
std::expected<void, HandlerError> ScrollCaptureUi::start_auto_scroll(const SharedScrollCapture& shared) {
  KESTROVA_CHECK_UI_THREAD();
  AutoScrollSpeed speed;
  bool already;
  {
    std::lock_guard g(shared->lock);
    const auto& s = shared->state;
    // Speed and running flag are read under one lock, which is released before stop_auto_scroll
    // because that takes it again.
    if (s.finishing || s.done_pending)
      return std::unexpected(error("ALREADY_FINISHING", "Scroll capture is finishing"));
    speed = s.speed;
    already = s.auto_scrolling;
  }
  auto& platform = *services_->platform;
  if (already) {
    if (!platform.has_panel()) {
      stop_auto_scroll(shared);
      return std::unexpected(error("UI_ERROR", "Scroll capture controls are unavailable"));
    }
    if (!platform.start_timer(auto_scroll_period(speed))) {
      stop_auto_scroll(shared);
      return std::unexpected(error("UI_ERROR", "Failed to update the auto-scroll timer"));
    }
    return {};
  }

  ScrollBounds bounds;
  {
    std::unique_lock g(shared->lock);
    auto& s = shared->state;
    if (!s.active || !s.bounds) return std::unexpected(error("NOT_CAPTURING", "Not in capture mode"));
    bounds = *s.bounds;
    s.auto_scrolling = true;
    s.wheel_notches_sent = 0;
    s.step_notches = 0;
    s.owed_notches = 0;
    s.capture_pending = false;
    const u64 height = static_cast<u64>(bounds.height);
    if (s.notch_px) {  // measured by an earlier run of the loop
      plan_measured_steps(s, s.notch_px, height);
      // With a notch of 120 px and three notches per step, step_px becomes 360. The plan must come
      // first, as the notch count is read after it.
      s.step_px = *s.notch_px * s.wheel_notches_per_step;
    } else {  // the first step is one notch, to measure it
      plan_assumed_steps(s, height);
      s.measuring_notch = true;
      s.wheel_notches_per_step = 1;
    }

    // This grab follows no notch of the loop, so it needs no settling. Appended and Unchanged let
    // the start go on; an error, Duplicate or NoOverlap clears the loop before the timer was ever
    // started.
    auto outcome = capture_scroll_frame(s);
    if (!outcome) {
      clear_loop(s);
      return std::unexpected(error("CAPTURE_FAILED", std::move(outcome).error()));
    }
    if (*outcome == ScrollFrameOutcome::Duplicate) {
      clear_loop(s);
      return std::unexpected(error("SCROLL_ENDED", "Scrollable content has ended"));
    }
    if (*outcome == ScrollFrameOutcome::NoOverlap) {
      clear_loop(s);
      return std::unexpected(error("NO_OVERLAP", "The captured frame does not overlap the previous frame"));
    }
  }
  // The pointer goes to the middle because tick sends notches only while it is inside the
  // rectangle. For x 100 and width 801 it lands at 500; the sum is made in 64 bits so that it
  // cannot overflow on the way.
  platform.warp_pointer({static_cast<std::int32_t>(std::int64_t{bounds.x} + bounds.width / 2),
                         static_cast<std::int32_t>(std::int64_t{bounds.y} + bounds.height / 2)});
  // The lock from the block above is already released here, so it is taken again to clear the
  // loop.
  auto fail = [&](std::string message) {
    std::lock_guard g(shared->lock);
    clear_loop(shared->state);
    return std::unexpected(error("UI_ERROR", std::move(message)));
  };
  if (!platform.has_panel()) return fail("Scroll capture controls are unavailable");
  if (!platform.start_timer(auto_scroll_period(speed))) return fail("Failed to start the auto-scroll timer");
  platform.repaint_panel();
  return {};
}

// Harmless when no loop runs: the counters are reset again and the timer is stopped again. A tick
// cannot come between the two halves, since both run on this thread.
void ScrollCaptureUi::stop_auto_scroll(const SharedScrollCapture& shared) {
  KESTROVA_CHECK_UI_THREAD();
  {
    std::lock_guard g(shared->lock);
    clear_loop(shared->state);
  }
  if (services_->platform->has_panel()) {
    services_->platform->stop_timer();
    services_->platform->repaint_panel();
  }
}

// The product serves only as a check that width times height times four bytes per pixel fits 64
// bits. A rectangle of 1000 by 800 needs 3,200,000 bytes; sides of 2^31 each would give 2^64,
// which no longer fits, and are refused before the platform is asked.
std::expected<std::vector<std::uint8_t>, std::string> ScrollCaptureUi::grab_scroll_rect(
    const ScrollBounds& b) {
  u64 bytes = 0;
  if (__builtin_mul_overflow(static_cast<u64>(b.width), static_cast<u64>(b.height), &bytes) ||
      __builtin_mul_overflow(bytes, u64{4}, &bytes))
    return std::unexpected(std::string("Capture dimensions are too large"));
  return services_->platform->grab(b);
}

// Grabs once and judges at once, without waiting for a repaint, so it suits only a moment when the
// loop has not just scrolled.
std::expected<ScrollFrameOutcome, std::string> ScrollCaptureUi::capture_scroll_frame(ScrollCaptureState& s) {
  if (!s.bounds) return std::unexpected(std::string("Capture bounds are unavailable"));
  const ScrollBounds b = *s.bounds;
  auto pixels = grab_scroll_rect(b);
  if (!pixels) return std::unexpected(std::move(pixels).error());
  return judge_scroll_frame(s, std::move(*pixels), static_cast<u64>(b.width), static_cast<u64>(b.height));
}

// Takes one grab per call while capture_pending is set. For grabs A, B, B the first two are stored
// and the third, equal to the second, is settled, provided it differs from the last kept frame. An
// empty result means either that more grabs are needed or that a watch has begun.
std::expected<std::optional<ScrollFrameOutcome>, std::string> ScrollCaptureUi::settled_scroll_frame(
    ScrollCaptureState& s) {
  if (!s.bounds) return std::unexpected(std::string("Capture bounds are unavailable"));
  const ScrollBounds b = *s.bounds;
  auto pixels = grab_scroll_rect(b);
  // The pending step is dropped together with its half-finished settling; tick ends the loop on
  // this error.
  if (!pixels) {
    s.capture_pending = false;
    s.settle_grab.clear();
    s.settle_grabs = 0;
    return std::unexpected(std::move(pixels).error());
  }
  // Reset at the first grab of a step and not when the last step ended, because tick still reads
  // the count after the step was judged.
  if (s.settle_grabs == 0) s.settle_changes = 0;
  const bool repeats = s.settle_grabs > 0 && s.settle_grab == *pixels;
  // Nothing was scrolled since the last grab: a change no scroll explains is the page changing itself.
  if (s.settle_grabs > 0 && !repeats &&
      changed_in_place(s.settle_grab, *pixels, static_cast<u64>(b.width), static_cast<u64>(b.height),
                       plausible_step_shift(s)))
    ++s.settle_changes;
  // A busy application may not have taken the step's notches yet: a grab that still shows the last frame
  // waits out the whole settle time, or the next step's notches would arrive with these and scroll past
  // the rectangle.
  const bool unmoved = !s.frames.empty() && s.frames.back().pixels == *pixels;
  // The limit wins over both conditions: once settle_grabs has reached kMaxSettleGrabs - 1, this
  // grab goes on even if it differs from the one before or shows no movement.
  if ((!repeats || unmoved) && s.settle_grabs + 1 < kMaxSettleGrabs) {
    s.settle_grab = std::move(*pixels);
    ++s.settle_grabs;
    return std::optional<ScrollFrameOutcome>();
  }
  s.capture_pending = false;
  s.settle_grabs = 0;
  if (s.settle_changes > 0) {
    // The page changed in place during this step: a repaint caught half done ends, a live page goes on
    // changing. Watch it, unscrolled, before this grab is judged.
    s.settle_grab = std::move(*pixels);
    // capture_pending is already off, so the next ticks take the watch branch. The grab kept above
    // is what the first watched grab is compared with.
    s.watch_grabs = kQuietGrabs;
    s.judge_after_watch = true;
    return std::optional<ScrollFrameOutcome>();
  }
  s.settle_grab.clear();
  return judge_scroll_step(s, std::move(*pixels), static_cast<u64>(b.width), static_cast<u64>(b.height));
}

// Must be called with watch_grabs above zero, as the count is lowered before it is tested. From
// 15, fourteen quiet calls return nothing and the fifteenth returns false. A change returns true
// at once and leaves the count as it is, for clear_loop to reset.
std::expected<std::optional<bool>, std::string> ScrollCaptureUi::watch_for_change(ScrollCaptureState& s) {
  const ScrollBounds b = *s.bounds;
  auto pixels = grab_scroll_rect(b);
  if (!pixels) return std::unexpected(std::move(pixels).error());
  // The watch after a failed join starts with an empty settle_grab, so its first grab only gives
  // the next one something to compare with and counts as quiet.
  const bool changed =
      !s.settle_grab.empty() && changed_in_place(s.settle_grab, *pixels, static_cast<u64>(b.width),
                                                 static_cast<u64>(b.height), plausible_step_shift(s));
  // Each grab replaces the one before, so changes are looked for between neighbouring grabs and
  // not against the start of the watch.
  s.settle_grab = std::move(*pixels);
  if (!changed && --s.watch_grabs > 0) return std::optional<bool>();
  return std::optional<bool>(changed);
}

// State is read and changed under the lock, while the events go out after it is released. The
// outcome is therefore gathered in end, progress and frame_count first.
void ScrollCaptureUi::tick() {
  KESTROVA_CHECK_UI_THREAD();
  if (!state_) return;
  // The local copy keeps the state and its lock alive should state_ be reset before this returns.
  const SharedScrollCapture shared = state_;
  struct End {
    std::string reason;
    std::optional<std::string> message;
    std::optional<u64> estimated_height;
  };
  std::optional<End> end;
  std::optional<Json> progress;
  u64 frame_count = 0;
  {
    std::lock_guard g(shared->lock);
    auto& s = shared->state;
    // A tick that was already due when the loop stopped ends here without touching anything.
    if (!s.active || !s.auto_scrolling || !s.bounds) return;
    // Empty means nothing was judged in this tick, an error means no judgement could be made, and
    // an empty value inside means the step has not settled yet.
    std::optional<std::expected<std::optional<ScrollFrameOutcome>, std::string>> judged;
    if (s.watch_grabs > 0) {
      auto watched = watch_for_change(s);
      if (!watched) {
        end = End{"capture-error", std::move(watched).error(), std::nullopt};
      } else if (*watched && (**watched || !s.judge_after_watch)) {
        // A change ends the loop after either kind of watch. A quiet end is a failure only for the
        // watch that followed a failed join; for a step still waiting to be judged it leads to the
        // next branch.
        end = End{**watched ? "page-changed" : "no-overlap", std::nullopt, std::nullopt};
      } else if (*watched) {  // the page held still: the step's last grab is judged now
        s.judge_after_watch = false;
        std::vector<std::uint8_t> pixels = std::exchange(s.settle_grab, {});
        judged = judge_scroll_step(s, std::move(pixels), static_cast<u64>(s.bounds->width),
                                   static_cast<u64>(s.bounds->height));
      }
    } else if (s.capture_pending) {
      judged = settled_scroll_frame(s);
      if (*judged && !**judged) return;  // still repainting: grab again next period
    }
    if (judged) {
      auto& outcome = *judged;
      if (!outcome) {
        end = End{"capture-error", std::move(outcome).error(), std::nullopt};
      } else {
        switch (**outcome) {
          case ScrollFrameOutcome::Appended: {
            // The stitched height is in captured pixels, while the limit and the events use it
            // divided by the scale factor and rounded up: 1001 pixels at scale 2 count as 501.
            const u64 estimated =
                saturating_u64(std::ceil(static_cast<double>(s.stitched_height) / s.scale_factor));
            if (estimated < s.max_height) {
              progress =
                  Json{{"frameCount", static_cast<u64>(s.frames.size())}, {"estimatedHeight", estimated}};
            } else {
              // Reaching the limit exactly ends the loop too. The height then travels with the
              // ended event, and no separate progress event is sent for this frame.
              end = End{"max-height", std::nullopt, estimated};
            }
            break;
          }
          // Neither progress nor an end: the next tick finds nothing pending and begins another
          // step.
          case ScrollFrameOutcome::Unchanged:
            break;
          case ScrollFrameOutcome::Duplicate:
            end = End{"duplicate", std::nullopt, std::nullopt};
            break;
          case ScrollFrameOutcome::NoOverlap:
            // A grab of a page that changed on its own cannot be joined truthfully: say why. Without
            // such a change seen yet (by this step's grabs, or in the rows a join laid over each other),
            // the page is watched a moment before the loop ends.
            if (s.settle_changes > 0) {
              end = End{"page-changed", std::nullopt, std::nullopt};
            } else {
              // judge_after_watch is off at this point, so a watch that ends quietly is reported
              // as no-overlap.
              s.watch_grabs = kWatchGrabs;
            }
            break;
        }
      }
    } else if (s.watch_grabs == 0 && !s.capture_pending && !end) {
      const auto pointer = services_->platform->pointer_position();
      const ScrollBounds& b = *s.bounds;
      // The right and bottom edges lie outside: x 100 with width 50 accepts 100 to 149. An unknown
      // pointer position counts as outside.
      const bool inside = pointer && b.x <= pointer->x &&
                          std::int64_t{pointer->x} < std::int64_t{b.x} + b.width && b.y <= pointer->y &&
                          std::int64_t{pointer->y} < std::int64_t{b.y} + b.height;
      // The counters stay as they are, so a step sent in part resumes where it stopped. Settling
      // and watching do not depend on the pointer and go on without it.
      if (!inside) return;  // the user moved away: wait until the pointer is back
      // Planned only before a step's first notch, so the number of notches cannot change in the
      // middle of a step.
      if (s.wheel_notches_sent == 0) plan_next_step(s, static_cast<u64>(b.width), static_cast<u64>(b.height));
      if (!services_->platform->send_wheel_notch()) {
        end = End{"input-error", std::nullopt, std::nullopt};
      } else if (++s.wheel_notches_sent >= std::max<u64>(1, s.step_notches)) {
        // With step_notches at 3, three ticks send a notch and the fourth takes the first settling
        // grab. A count of 0 still sends one notch.
        s.wheel_notches_sent = 0;
        s.capture_pending = true;
      }
    }
    // Clearing the loop leaves the frames alone, so the count read next is what the capture really
    // holds.
    if (end) clear_loop(s);
    frame_count = s.frames.size();
  }
  if (progress) send_event("scroll-capture:frame-captured", std::move(progress));
  if (!end) return;
  if (services_->platform->has_panel()) {
    services_->platform->stop_timer();
    services_->platform->repaint_panel();
  }
  Json data = Json::object();
  data["reason"] = end->reason;
  if (end->message) data["message"] = *end->message;
  data["frameCount"] = frame_count;
  if (end->estimated_height) data["estimatedHeight"] = *end->estimated_height;
  send_event("scroll-capture:scroll-ended", std::move(data));
}

// Only marks the capture as done and announces it; the windows stay open and no file is written
// here.
void ScrollCaptureUi::scroll_capture_done() {
  KESTROVA_CHECK_UI_THREAD();
  if (!state_) {
    if (trace_enabled()) trace_log("scroll-capture done ignored: no capture");
    return;
  }
  const SharedScrollCapture shared = state_;
  {
    std::lock_guard g(shared->lock);
    auto& s = shared->state;
    if (!s.active || s.finishing || s.done_pending) {
      if (trace_enabled())
        trace_log(fmt::format("scroll-capture done ignored: active {} finishing {} done pending {}", s.active,
                              s.finishing, s.done_pending));
      return;
    }
    // Set under the same lock as the test above, so a second press is ignored and
    // start_auto_scroll refuses from now on. The stop below also repaints the panel, which then
    // shows the new flags.
    s.done_pending = true;
  }
  stop_auto_scroll(shared);
  send_event("scroll-capture:done");
}

// While the finish runs, a cancel is only requested through its record, and the state and windows
// stay. Before that, the capture is thrown away at once and its windows are closed.
void ScrollCaptureUi::scroll_capture_panel_cancel() {
  KESTROVA_CHECK_UI_THREAD();
  if (!state_) return;
  const SharedScrollCapture shared = state_;
  bool was_active = false;
  {
    std::lock_guard g(shared->lock);
    auto& s = shared->state;
    if (s.finishing) {
      bool requested = false;
      if (s.finish_record) {
        // The record's lock is taken inside the state's lock; code that needs both must keep this
        // order or the two threads can block each other.
        std::lock_guard rg(s.finish_record->lock);
        requested = s.finish_record->request_cancel();
      }
      if (requested) {
        send_event("scroll-capture:cancelled");
        // The state's lock is still held here, so the repaint has to be queued and not painted on
        // the spot: painting asks for the flags, which takes the same lock.
        services_->platform->repaint_panel();
      }
      return;
    }
    was_active = s.active;
    // The shared object is emptied in place, so whoever else holds it sees an inactive capture.
    s = ScrollCaptureState{};
  }
  take_scroll_capture_windows();
  // Cancelling a capture that was no longer active closes the windows without an event.
  if (was_active) send_event("scroll-capture:cancelled");
}

void ScrollCaptureUi::auto_button() {
  KESTROVA_CHECK_UI_THREAD();
  if (!state_) return;
  const SharedScrollCapture shared = state_;
  bool auto_scrolling;
  {
    std::lock_guard g(shared->lock);
    if (shared->state.finishing || shared->state.done_pending) return;
    auto_scrolling = shared->state.auto_scrolling;
  }
  if (auto_scrolling) return stop_auto_scroll(shared);
  auto started = start_auto_scroll(shared);
  // Reaching the end of the content is not reported from the button; start_auto_scroll has already
  // cleared the loop.
  if (started || started.error().code == "SCROLL_ENDED") return;
  const std::string& code = started.error().code;
  // The remaining codes, CAPTURE_FAILED and NOT_CAPTURING among them, become capture-error; the
  // message keeps the detail.
  const char* reason = code == "NO_OVERLAP" ? "no-overlap"
                       : code == "UI_ERROR" ? "input-error"
                                            : "capture-error";
  u64 frame_count;
  {
    std::lock_guard g(shared->lock);
    frame_count = shared->state.frames.size();
  }
  send_event("scroll-capture:scroll-ended",
             Json{{"reason", reason}, {"message", started.error().message}, {"frameCount", frame_count}});
}

// Can be called at any time, as the two flags make sure that only what is open gets closed. state_
// goes first, so a callback that arrives during the closing finds no capture and returns.
void ScrollCaptureUi::take_scroll_capture_windows() {
  KESTROVA_CHECK_UI_THREAD();
  state_.reset();
  if (windows_open_) services_->platform->close_windows();
  windows_open_ = false;
  if (keys_listening_) services_->platform->stop_listening_keys();
  keys_listening_ = false;
}

void ScrollCaptureUi::repaint_panel() {
  KESTROVA_CHECK_UI_THREAD();
  if (windows_open_) services_->platform->repaint_panel();
}

// Takes the state's lock itself, so it must not be reached by code that already holds it.
std::uint32_t ScrollCaptureUi::scroll_panel_flags() {
  KESTROVA_CHECK_UI_THREAD();
  if (!state_) return 0;
  std::lock_guard g(state_->lock);
  const auto& s = state_->state;
  // A running loop gives 1, a pending Done 256, and a finish with a cancel requested 256 + 65536 =
  // 65792.
  std::uint32_t flags = 0;
  if (s.auto_scrolling) flags |= 1u;
  if (s.done_pending || s.finishing) flags |= 1u << 8;
  if (s.finish_record && s.finish_record->cancel_requested) flags |= 1u << 16;
  return flags;
}

}  // namespace kestrova
