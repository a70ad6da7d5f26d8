#pragma once
// The records one scroll capture shares between the daemon's request thread (the module's methods), the
// daemon UI thread (windows and the auto-scroll loop) and the two finish threads.
//
// Locking: `ScrollCaptureState` lives inside `LockedScrollCapture` behind its one mutex; every field is
// read and written under it. A `ScrollFinishRecord` has its own mutex for `waiters` and `status`;
// `cancel_requested` is atomic so the PNG writer reads it between rows without any lock. Where both the
// state lock and a record's lock are held, the state lock is taken first.
//
// Standard library only: the stitching code and its fuzzer build on this header alone.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/scroll/auto_scroll_speed.h"

namespace kestrova {

// One accepted grab: `width` x `height` RGBA pixels, top row first.
struct ScrollFrame {
  std::vector<std::uint8_t> pixels;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  // Rows at the top of this grab that repeat earlier content; 0 for the first frame.
  std::uint64_t overlap = 0;
  // Rows at the bottom that are a fixed footer and stay out of the image; set on the previous last frame
  // when a later grab is joined below a footer.
  std::uint64_t trim = 0;
};

// The capture rectangle in physical pixels of the virtual desktop.
struct ScrollBounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const ScrollBounds&) const = default;
};

enum class ScrollFinishStatus : std::uint8_t {
  Ended = 0,
  EndedCancelled = 1,
  Running = 2,
  CancelRequested = 3
};

// One accepted "finish", shared by the module, the panel's Cancel (UI thread) and the finish threads.
// Its status only moves Running -> CancelRequested, and from either to Ended or EndedCancelled.
// The writer puts the file in place under `lock` and only when no cancel came first, so a finish that
// ends cancelled never leaves a file, and a cancel after the file is in place is too late.
struct ScrollFinishRecord {
  std::mutex lock;
  std::vector<std::string> waiters;  // ids of waiting "cancel" requests; guarded by lock
  ScrollFinishStatus status = ScrollFinishStatus::Running;  // guarded by lock
  std::atomic<bool> cancel_requested{false};  // set under lock; the writer polls it between rows without
  bool file_placed = false;                   // guarded by lock: the output is at its target

  // Call with `lock` held. Asks a running finish to stop; false when it no longer runs or its file is
  // already in place.
  bool request_cancel() {
    if (status != ScrollFinishStatus::Running || file_placed) return false;
    status = ScrollFinishStatus::CancelRequested;
    cancel_requested = true;
    return true;
  }
};

// Defaults are what a new module and a reset give.
struct ScrollCaptureState {
  std::vector<ScrollFrame> frames;
  std::optional<std::uint64_t> last_hash;
  std::uint64_t unchanged_count = 0;
  std::uint64_t stitched_height = 0;  // physical pixels
  std::shared_ptr<ScrollFinishRecord> finish_record;
  std::uint64_t max_height = 20000;  // logical pixels
  double scale_factor = 1.0;         // physical pixels per logical pixel
  std::uint64_t step_px = 0;         // expected scroll of one step, physical pixels
  std::uint64_t wheel_notches_per_step = 0;
  std::uint64_t wheel_notches_sent = 0;
  // Notches the current step sends (0: `wheel_notches_per_step`), chosen before its first notch so that
  // its grab can join at one shift only and the notches a busy application still owes do not add up past
  // the rectangle.
  std::uint64_t step_notches = 0;
  // Notches sent that the page has not been seen to move by yet: a busy application takes them late, so
  // they move the page during the next step.
  std::uint64_t owed_notches = 0;
  std::optional<std::uint64_t> notch_px;  // what one notch scrolled, once measured
  bool measuring_notch = false;           // the current step is the single notch that measures it
  // The last grab after a step while the application still repaints: judged once a grab repeats it.
  std::vector<std::uint8_t> settle_grab;
  std::uint64_t settle_grabs = 0;
  // How often this step's grabs changed where no scroll explains it (the page changes on its own: an
  // animation, a ticking clock; or a repaint was caught half done), or 1 when the rows a join laid over
  // each other differ: the step's grab is judged only once the page held still a moment, and a grab that
  // cannot be joined then ends the loop as a changed page.
  std::uint64_t settle_changes = 0;
  // Grabs left to watch the page, unscrolled, after a grab that could not be joined without such a
  // change seen: a change among them still tells a changing page from one that cannot be joined.
  std::uint64_t watch_grabs = 0;
  bool judge_after_watch = false;  // the watch waits for the page to hold still, then `settle_grab` is judged
  std::optional<ScrollBounds> bounds;
  bool active = false;
  bool finishing = false;
  bool auto_scrolling = false;
  bool done_pending = false;     // Done was pressed, or a finish runs
  bool capture_pending = false;  // the next timer tick grabs instead of scrolling
  AutoScrollSpeed speed = AutoScrollSpeed::Medium;
};

// The shared handle every holder of a capture keeps: the state and the mutex that guards it.
struct LockedScrollCapture {
  std::mutex lock;
  ScrollCaptureState state;  // guarded by lock
};
using SharedScrollCapture = std::shared_ptr<LockedScrollCapture>;

}  // namespace kestrova
