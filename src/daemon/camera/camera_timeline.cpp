/*
 * Maps camera sample times to track times and gathers what the metadata needs. A frame passes
 * through `on_frame`, which remembers it and says whether to drop, queue or write it; `place` then
 * computes its track time and `written` records it. `synchronize` has to succeed before `place`,
 * `pause` or `set_enabled` will. Pauses are measured in sample time and added to the total that
 * `place` subtracts, while `finish_into` comes last and closes the span still open.
 */
#include "daemon/camera/camera_timeline.h"

#include <cmath>

#include "daemon/tracks/recording_timeline.h"

namespace kestrova {
namespace {

// 100 ns to seconds, rounded to `per_second` steps (halves away from zero).
double rounded_seconds(std::int64_t t, double per_second) {
  // With 1000 steps, 1,234,567 units are 0.1234567 s, which rounds to 123 steps and gives 0.123.
  return std::round(static_cast<double>(t) / 1e7 * per_second) / per_second;
}

}  // namespace

Json camera_data_file_json(const CameraMetadata& m) {
  Json meta = Json::object();
  meta["deviceId"] = m.device_id;
  meta["deviceName"] = m.device_name;
  meta["width"] = m.width;
  meta["height"] = m.height;
  meta["duration"] = m.duration;
  meta["startTime"] = m.start_time;
  meta["frameRate"] = m.frame_rate;
  meta["syncOffsetMs"] = m.sync_offset_ms;
  meta["synced"] = true;
  if (m.visible_ranges) {
    Json ranges = Json::array();
    for (const CameraVisibleSpan& s : *m.visible_ranges) {
      Json r = Json::object();
      r["start"] = s.start;
      r["end"] = s.end;
      ranges.push_back(std::move(r));
    }
    meta["visibleRanges"] = std::move(ranges);
  }
  Json file = Json::object();
  file["videoFile"] = "camera.mov";
  file["meta"] = std::move(meta);
  return file;
}

// The frame is remembered even when it is dropped, because `synchronize`, `pause` and `resume` all
// measure by the latest one.
CameraTimeline::FrameUse CameraTimeline::on_frame(std::int64_t sample_time, std::int64_t arrival) {
  latest_ = Latest{sample_time, arrival};
  if (paused_ || !enabled_) return FrameUse::Drop;
  return sync_time_ ? FrameUse::Write : FrameUse::Queue;
}

// Example: the latest frame was sampled at 5,000,000 and arrived at 80,000,000; an anchor at
// 80,200,000 puts the tie at sample time 5,200,000.
std::expected<void, ModuleError> CameraTimeline::synchronize(const SyncAnchor& anchor) {
  if (sync_time_) return std::unexpected(ModuleError::invalid_state("Camera is already synchronized"));
  if (!latest_) return std::unexpected(ModuleError::capture_error("Camera has not produced a frame"));
  // The most recent frame ties the monotonic clock to the camera's sample clock.
  sync_time_ = saturating_add(latest_->sample_time, saturating_sub(anchor.monotonic, latest_->arrival));
  anchor_ = anchor;
  paused_total_ = anchor.paused_time;
  return {};
}

// Only computes; the caller reports back through `written`. With the tie at 5,200,000 and
// 1,000,000 paused, a sample at 7,200,000 lands at 1,000,000, or 0.1 s.
std::expected<std::optional<std::int64_t>, ModuleError> CameraTimeline::place(
    std::int64_t sample_time) const {
  if (!sync_time_) return std::unexpected(ModuleError::capture_error("Camera is not synchronized"));
  if (sample_time < *sync_time_) return std::nullopt;
  std::int64_t t = saturating_sub(saturating_sub(sample_time, *sync_time_), paused_total_);
  if (t < 0) t = 0;
  if (last_written_ && t <= *last_written_) return std::nullopt;  // track times strictly increase
  return t;
}

void CameraTimeline::written(std::int64_t t) {
  if (!open_span_start_) open_span_start_ = t;
  if (!first_written_) first_written_ = t;
  last_written_ = t;
}

std::expected<void, ModuleError> CameraTimeline::pause() {
  if (!sync_time_) {
    return std::unexpected(ModuleError::invalid_state("Cannot pause camera before screen synchronization"));
  }
  if (paused_) return std::unexpected(ModuleError::invalid_state("Camera is already paused"));
  paused_ = true;
  if (!pause_pending_) {
    pause_pending_ = latest_.has_value();
    // A pause cannot begin before the tie, since `place` already leaves out everything earlier.
    pause_start_ = latest_ ? std::max(*sync_time_, latest_->sample_time) : *sync_time_;
  }
  return {};
}

std::expected<void, ModuleError> CameraTimeline::resume() {
  if (!paused_) return std::unexpected(ModuleError::invalid_state("Camera is not paused"));
  // The cut runs to the last frame seen while paused: frames keep coming and are dropped meanwhile.
  if (pause_pending_ && latest_) {
    paused_total_ = saturating_add(paused_total_, saturating_sub(latest_->sample_time, pause_start_));
  }
  pause_pending_ = false;
  paused_ = false;
  return {};
}

std::expected<void, ModuleError> CameraTimeline::set_enabled(bool enabled) {
  if (!sync_time_) {
    return std::unexpected(
        ModuleError::invalid_state("Cannot switch the camera before screen synchronization"));
  }
  // Asking for the current state changes nothing, so the metadata gets visible ranges only after a
  // real switch.
  if (enabled == enabled_) return {};
  enabled_ = enabled;
  visibility_changed_ = true;
  if (!enabled) close_visible_span();
  return {};
}

void CameraTimeline::close_visible_span() {
  if (open_span_start_ && last_written_) {
    // The last frame counts for its full duration, so a span of one frame is not empty.
    const std::int64_t end = saturating_add(*last_written_, frame_duration_);
    if (*open_span_start_ < end) {
      visible_spans_.push_back({rounded_seconds(*open_span_start_, 1000), rounded_seconds(end, 1000)});
    }
  }
  open_span_start_.reset();
}

std::int64_t CameraTimeline::end() const {
  return std::max<std::int64_t>(saturating_add(last_written_.value_or(0), frame_duration_), 0);
}

void CameraTimeline::finish_into(CameraMetadata& meta) {
  close_visible_span();
  meta.duration = rounded_seconds(end(), 1000);
  // 10,000 units make a millisecond: a first frame at 123,456 is 12.3456 ms and is stored as 12.3.
  meta.sync_offset_ms = std::round(static_cast<double>(first_written_.value_or(0)) / 1e4 * 10) / 10;
  if (visibility_changed_) meta.visible_ranges = visible_spans_;
}

}  // namespace kestrova
