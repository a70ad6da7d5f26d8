#pragma once
// Where the camera's frames land on the screen recording's clock: the tie between the camera's sample
// clock and the first screen frame, the pauses cut out of the track, the stretches in which the camera
// was shown, and the camera.json record written at the end. Pure; the camera worker owns one and uses
// it from its own thread only.
//
// Times are 100-nanosecond units: sample times on the camera's clock, instants on the monotonic clock,
// track times from the first screen frame with the paused time left out.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "common/wire/wire.h"
#include "daemon/tracks/recording_tracks.h"

namespace kestrova {

struct CameraVisibleSpan {
  double start = 0;  // seconds of track time, to the millisecond
  double end = 0;
};

// What camera.json says about the track (members in file order).
struct CameraMetadata {
  std::string device_id;
  std::string device_name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double duration = 0;  // seconds, to the millisecond
  std::string start_time;
  std::uint32_t frame_rate = 0;
  double sync_offset_ms = 0;  // track time of the first written frame, to 0.1 ms
  std::optional<std::vector<CameraVisibleSpan>> visible_ranges;
};

// camera.json's record: {"videoFile": "camera.mov", "meta": {...}}.
[[nodiscard]] Json camera_data_file_json(const CameraMetadata& meta);

class CameraTimeline {
 public:
  CameraTimeline(std::int64_t frame_duration, bool enabled)
      : frame_duration_(frame_duration), enabled_(enabled) {}

  enum class FrameUse { Drop, Queue, Write };
  // A frame with data arrived: remembers it as the latest and says what becomes of it.
  [[nodiscard]] FrameUse on_frame(std::int64_t sample_time, std::int64_t arrival);

  // Ties the latest frame's sample clock to the anchor. INVALID_STATE when done before, CAPTURE_ERROR
  // before any frame.
  [[nodiscard]] std::expected<void, ModuleError> synchronize(const SyncAnchor& anchor);
  [[nodiscard]] bool synchronized() const { return sync_time_.has_value(); }
  [[nodiscard]] const std::optional<SyncAnchor>& anchor() const { return anchor_; }

  // The track time for a frame at `sample_time`, none when it is to be skipped (before the tie, or not
  // after the last written). CAPTURE_ERROR "Camera is not synchronized" before `synchronize`.
  [[nodiscard]] std::expected<std::optional<std::int64_t>, ModuleError> place(std::int64_t sample_time) const;
  // The frame `place` gave `t` for was encoded.
  void written(std::int64_t t);

  [[nodiscard]] std::expected<void, ModuleError> pause();
  [[nodiscard]] std::expected<void, ModuleError> resume();
  [[nodiscard]] std::expected<void, ModuleError> set_enabled(bool enabled);

  [[nodiscard]] bool anything_written() const { return last_written_.has_value(); }
  // Where the track's video ends: the last written frame lasts one frame duration.
  [[nodiscard]] std::int64_t end() const;
  // Closes the open span; gives the metadata's duration (seconds), sync offset and visible ranges.
  // Called once, at the end.
  void finish_into(CameraMetadata& meta);

 private:
  void close_visible_span();

  std::int64_t frame_duration_;
  std::optional<std::int64_t> sync_time_;
  bool pause_pending_ = false;
  std::int64_t pause_start_ = 0;
  std::optional<std::int64_t> last_written_;
  std::optional<std::int64_t> first_written_;
  std::optional<std::int64_t> open_span_start_;
  std::vector<CameraVisibleSpan> visible_spans_;
  struct Latest {
    std::int64_t sample_time = 0;
    std::int64_t arrival = 0;
  };
  std::optional<Latest> latest_;
  std::optional<SyncAnchor> anchor_;
  std::int64_t paused_total_ = 0;
  bool paused_ = false;
  bool enabled_;
  bool visibility_changed_ = false;
};

}  // namespace kestrova
