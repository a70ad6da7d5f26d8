#pragma once
// The camera bubble's process-wide record, shared by the "camera-preview" module (request thread and
// daemon UI thread), the bubble window, the preview's own camera capture and a recording's camera track,
// which takes the camera over while it records (the lease).
//
// Every field but the lease counter has its own lock. Locks taken together, never in another order:
// the transition lock, then the lease, then the phase or the capture slot (never both), then the frame
// slot. The position and config locks are taken alone.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "daemon/camera/preview_picture.h"
#include "daemon/ui/ui_thread.h"
#include "platform/thread/joinable_thread.h"

namespace kestrova {

struct CameraPreviewConfig {
  std::string resolution = "720p";  // "4k", "1080p", "720p", "480p"; anything else counts as "720p"
  std::optional<std::string> device_id;
  std::optional<std::string> device_name;
  bool mirrored = false;  // the request's "flipped"
};

// The default configuration: 720p, no device chosen, not mirrored.
[[nodiscard]] inline CameraPreviewConfig camera_preview_state_new() {
  return {};
}

// The last picture to draw, shared with the preview's reader thread and the recording camera.
struct PreviewFrameSlot {
  std::mutex lock;
  std::optional<PreviewFrame> frame;  // guarded by lock
};

struct PreviewPhase {
  std::uint64_t generation = 0;  // each show or update needing a new capture, and each hide, moves it on
  bool starting = false;         // a capture of this generation was started and has not reported
  bool ready = false;            // a camera delivers frames for this generation (its own, or a recording's)
  bool visible = false;          // the bubble has been shown for this generation

  // Setting ready or clearing it always ends a start.
  void set_ready(bool value) {
    ready = value;
    starting = false;
  }
};

// What another thread needs to wake a capture's reader while it waits for the camera.
struct PreviewInterrupt;

// One running capture of the preview's own (preview_capture.h starts and stops it).
struct PreviewCapture {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<PreviewInterrupt> interrupt;  // none for a capture whose reader never started
  platform::JoinableThread reader;
  std::uint64_t generation = 0;
};

struct PreviewPosition {
  bool known = false;
  std::int32_t x = 0;  // the window's top-left corner, screen coordinates
  std::int32_t y = 0;
};

enum class LeaseHold { NotHeld, Held, HeldSynchronised };

struct RecordingCameraLease {
  std::uint64_t token = 0;       // the lease counter's value the recording took
  std::uint64_t generation = 0;  // the preview generation it applies to; moves with it while held
  bool wanted = false;           // the bubble is to show while the recording holds the camera, and after
  LeaseHold held = LeaseHold::NotHeld;
  [[nodiscard]] bool is_held() const { return held != LeaseHold::NotHeld; }
};

struct CameraPreviewShared {
  std::shared_ptr<PreviewFrameSlot> frame_slot = std::make_shared<PreviewFrameSlot>();

  std::mutex phase_lock;
  PreviewPhase phase;  // guarded by phase_lock

  std::mutex capture_lock;
  std::optional<PreviewCapture> capture;  // guarded by capture_lock

  std::mutex position_lock;
  PreviewPosition position;  // guarded by position_lock

  std::mutex config_lock;
  CameraPreviewConfig config = camera_preview_state_new();  // guarded by config_lock

  std::mutex lease_lock;
  RecordingCameraLease lease;  // guarded by lease_lock

  std::atomic<std::uint64_t> lease_counter{1};  // the recording takes the next value for each take-over

  // Guards no data: whoever starts or stops a camera capture, or takes or returns the lease, holds it
  // for the whole operation. Never taken on the daemon UI thread while a stop may be running.
  std::mutex transition_lock;

  // Where the preview's tasks run: set by the module for its lifetime; none in tests without a daemon
  // (the tasks are then dropped). Taken alone.
  std::mutex ui_lock;
  std::shared_ptr<DaemonUiThread> ui;  // guarded by ui_lock
};

// Queues `task` on the daemon UI thread; dropped when there is none.
void post_preview_task(CameraPreviewShared& shared, UiTask task);

// The process's one record (the preview module and a recording's camera track meet in it), made on first
// use; a new reference each call. Each holder keeps it alive: the process's own reference is released at
// exit, and the record goes with the last holder.
[[nodiscard]] std::shared_ptr<CameraPreviewShared> camera_preview_shared();

}  // namespace kestrova
