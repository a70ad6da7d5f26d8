#pragma once
// The seams through which further tracks (system audio, microphone, camera) join a recording: the
// clock they share with the screen video, the anchor of the first frame, and the life cycle the
// recording worker drives. The worker owns every track and calls them from its own thread only.

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/wire/wire.h"
#include "daemon/tracks/recording_publish.h"

namespace kestrova {

// The recording clock's start and pauses, shared by the loop and the audio workers (100 ns units of
// the monotonic clock). Lock held for a few field updates only.
struct AudioTimeline {
  std::mutex lock;
  std::optional<std::int64_t> start;                                 // guarded by lock
  std::optional<std::int64_t> open_pause;                            // guarded by lock
  std::vector<std::pair<std::int64_t, std::int64_t>> closed_pauses;  // guarded by lock
};

// Wall clock (100 ns since 1601) and monotonic instant of the first screen frame, with the paused time
// so far: what a camera track aligns its own frames with.
struct SyncAnchor {
  std::uint64_t wall_clock = 0;
  std::int64_t paused_time = 0;
  std::int64_t monotonic = 0;
};

class RecordingTrack {
 public:
  virtual ~RecordingTrack() = default;
  // Without waiting: the error that stopped the track's source, once; none while it is healthy. What
  // the track recorded before it is still finished.
  virtual std::optional<ModuleError> poll_health() = 0;
  virtual std::expected<void, ModuleError> pause() = 0;
  virtual std::expected<void, ModuleError> resume() = 0;
  virtual std::expected<void, ModuleError> synchronize(const SyncAnchor& anchor) = 0;
  // Shows or hides the track's picture from now on (the camera); a track without one accepts it.
  virtual std::expected<void, ModuleError> set_enabled(bool enabled) = 0;
  // Finalises the track at `duration` seconds; its staged files, or the error (its files removed).
  virtual std::expected<std::vector<RecordingAsset>, ModuleError> finish(double duration) = 0;
  // Stops without finishing and deletes the staged files.
  virtual void abandon() = 0;
};

}  // namespace kestrova
