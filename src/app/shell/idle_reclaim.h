#pragma once
// Gives memory back once the application has fallen idle: a few seconds after the last thing that may
// have left it idle (start-up, a window closing, the command line, the end of a capture cycle), it empties
// the render caches and Qt's pixmap cache, closes an idle capture preview, lets the parked capture
// overlays go of their grab buffers and native windows (backing stores) and returns the allocator's free
// memory to the system.
//
// Main thread only: arming, the idle condition and the reclaim itself; the wait is a QTimer on the main
// thread. Each arming raises a generation and only the arming that is still the newest when its wait ends
// may reclaim, so a burst of closes reclaims once, after the last.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/system/mic_level.h"

class QObject;

namespace kestrova {

struct AppContext;

struct IdleReclaimOptions {
  std::chrono::milliseconds delay{5000};
  // Whether a recording is running or paused.
  std::function<bool()> recording_is_active;
  // The reclaim steps; tests count them instead.
  std::function<void(AppContext&)> reclaim;
};

// Main thread only. The application has one (`arm_idle_reclaim`); tests make their own.
class IdleReclaimer {
 public:
  explicit IdleReclaimer(IdleReclaimOptions options = {});
  ~IdleReclaimer();
  IdleReclaimer(IdleReclaimer&&) noexcept;

  // Raises the generation; when the application is idle now, waits and then reclaims unless a later arming
  // came or the application is no longer idle. Nothing before the daemon client exists (very early start-up).
  // `context` outlives the reclaimer.
  void arm(AppContext& context);
  [[nodiscard]] bool should_reclaim_memory(AppContext& context) const;
  [[nodiscard]] std::uint64_t generation() const { return generation_; }

 private:
  IdleReclaimOptions options_;
  std::uint64_t generation_ = 0;
  std::unique_ptr<QObject> waits_;  // owns the pending waits: they end with the reclaimer
};

// The application's reclaimer (created on first use).
void arm_idle_reclaim(AppContext& context);

// Empties the shared render queue, the render pipeline's shared caches, the editor preview's rasters and Qt's
// pixmap cache, closes the capture preview when it is registered, frees the pooled overlays' grab buffers,
// and trims the heap.
void reclaim_idle_memory(AppContext& context);

// Returns the allocator's free memory to the system (windows that hold much call it when they close).
void trim_working_set();

}  // namespace kestrova
