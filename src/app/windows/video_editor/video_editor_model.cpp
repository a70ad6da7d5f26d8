#include "app/windows/video_editor/video_editor_model.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "app/theme/formatters.h"
#include "app/video/auto_zoom.h"
#include "app/video/export_rules.h"
#include "app/video/project/project_folder.h"
#include "app/video/state_file.h"
#include "platform/fs/file_status.h"

namespace kestrova {

VideoEditorBounds video_editor_bounds(std::optional<QRectF> work_area, std::optional<WindowSize> remembered) {
  const QRectF area = work_area.value_or(QRectF(0, 0, 1280, 800));
  double width = 1280, height = 800;
  if (remembered && std::isfinite(remembered->width) && std::isfinite(remembered->height) &&
      remembered->width > 0 && remembered->height > 0) {
    width = remembered->width;
    height = remembered->height;
  }
  width = std::min(width, std::max(area.width() - 40, 1.0));
  height = std::min(height, std::max(area.height() - 40, 1.0));
  const double x = area.x() + std::max((area.width() - width) / 2, 0.0);
  const double y = area.y() + std::max((area.height() - height) / 2, 0.0);
  return {.frame = QRectF(x, y, width, height),
          .minimum = QSizeF(std::min(width, 1200.0), std::min(height, 750.0))};
}

namespace {

float clamped_or(std::optional<double> value, float low, float high, float fallback) {
  if (!value || std::isnan(*value)) return fallback;
  return static_cast<float>(std::clamp(*value, static_cast<double>(low), static_cast<double>(high)));
}

}  // namespace

float initial_timeline_zoom(const VideoEditorState& state) {
  return clamped_or(state.timeline_zoom, 10, 500, 100);
}

float initial_timeline_height(const VideoEditorState& state) {
  return clamped_or(state.ui.timeline_height, kTimelineHeightMin, kTimelineHeightMax, 132);
}

std::size_t sidebar_tab_index(std::string_view name) {
  for (std::size_t i = 0; i < kSidebarTabs.size(); ++i) {
    if (kSidebarTabs[i].name == name) return i;
  }
  return 0;
}

std::string_view sidebar_tab_name(std::size_t index) {
  return index < kSidebarTabs.size() ? kSidebarTabs[index].name : kSidebarTabs[0].name;
}

std::string control_bar_time(double playhead, double duration, std::size_t clips) {
  std::string text = fmt::format("{} / {}", format_duration_clock(playhead), format_duration_clock(duration));
  if (clips > 1) text += fmt::format("  ({} clips)", clips);
  return text;
}

double preview_quality_scale(std::uint8_t quality) {
  constexpr std::array<double, 3> kScales = {0.55, 0.7, 0.85};
  return quality < kScales.size() ? kScales[quality] : 1.0;
}

std::optional<PixelSize> preview_target_size(std::optional<PixelSize> area, PreviewMode mode,
                                             std::uint8_t quality) {
  if (mode == PreviewMode::Still) {
    if (!area) return std::nullopt;
    return PixelSize{std::max<std::uint32_t>(area->width, 320), std::max<std::uint32_t>(area->height, 320)};
  }
  const PixelSize base = area.value_or(PixelSize{1920, 1080});
  const double scale = preview_quality_scale(quality);
  auto side = [&](std::uint32_t full) {
    const std::uint32_t unscaled = std::max<std::uint32_t>(full, 320);
    if (scale >= 1) return unscaled;
    const auto scaled = static_cast<std::uint32_t>(std::lround(full * scale));
    return std::min(std::max<std::uint32_t>(scaled, 320), unscaled);
  };
  return PixelSize{side(base.width), side(base.height)};
}

std::chrono::nanoseconds tick_period(double frame_rate) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(frame_interval(frame_rate));
}

std::chrono::nanoseconds next_tick_delay(std::chrono::nanoseconds period,
                                         std::chrono::nanoseconds since_start) {
  if (period.count() <= 0) return period;
  if (since_start.count() < 0) since_start = std::chrono::nanoseconds(0);
  return period - since_start % period;
}

std::chrono::nanoseconds tick_sleep(std::chrono::nanoseconds period, bool silent, double output_duration,
                                    const PlaybackClock& clock, std::chrono::steady_clock::time_point now) {
  if (silent) {
    const double remaining = std::max(output_duration - playback_position_secs(clock, now), 0.0);
    // Past about 292 years a wait is no longer a duration (and a NaN never was): tick by periods instead.
    if (remaining < 9.2e9) {
      // Rounded up: a tick a nanosecond early would find playback not yet at its end.
      return std::chrono::ceil<std::chrono::nanoseconds>(std::chrono::duration<double>(remaining));
    }
  }
  return next_tick_delay(period, now - clock.start_instant);
}

PreviewRelease preview_cache_release(const PreviewActivity& activity) {
  if (activity.request_in_flight) return PreviewRelease::Nothing;
  if (activity.suspended) return PreviewRelease::Everything;
  if (activity.active || activity.playing || activity.scrubbing || activity.gesture) {
    return PreviewRelease::Nothing;
  }
  return PreviewRelease::Decoders;
}

bool add_audio_rows(VideoEditorState& state, const ProjectAudioSources& audio, bool force_system) {
  double length = state.source_duration.value_or(0);
  if (!state.source_duration) {
    for (const Segment& clip : state.segments) length = std::max(length, clip.original_end);
  }
  if (!(length > 0)) return false;
  struct Row {
    std::string_view id, source, name;
    bool candidate;
  };
  const std::array<Row, 2> rows = {{
      {kSystemAudioRowId, "system", audio.system_audio_in_video ? "Audio" : "System Audio",
       audio.system_audio && (force_system || !audio.system_audio_in_video)},
      {kMicAudioRowId, "mic", "Microphone", audio.microphone.has_value()},
  }};
  std::size_t inserted = 0;
  for (const Row& row : rows) {
    if (!row.candidate || std::ranges::any_of(state.music_tracks,
                                              [&](const MusicTrack& t) { return t.source == row.source; })) {
      continue;
    }
    MusicTrack track;
    track.id = track.group_id = std::string(row.id);
    track.name = std::string(row.name);
    track.source = std::string(row.source);
    track.volume = 1.0;
    track.enabled = true;
    track.start_time = 0;
    track.end_time = track.original_duration = length;
    const auto at = std::min(state.music_tracks.size(), inserted);
    state.music_tracks.insert(state.music_tracks.begin() + static_cast<std::ptrdiff_t>(at), std::move(track));
    ++inserted;
  }
  return inserted > 0;
}

std::optional<LoadedStateEffects> reconcile_loaded_state(VideoEditorState& state,
                                                         const std::filesystem::path& recording,
                                                         const ProjectAudioSources& audio,
                                                         const LoadedVideoFacts& facts) {
  const bool had_length = state.source_duration.has_value();
  VideoEditorState reconciled = state;
  const std::optional<StateReconciliation> changed =
      load_camera_data(recording, reconciled, facts.duration,
                       facts.camera_segments_edited ? DeriveCameraSegments::No : DeriveCameraSegments::Yes);
  if (!changed) return std::nullopt;
  state = std::move(reconciled);
  const bool length_changed = changed->source_duration_changed;
  const bool clips_changed = changed->segments_changed;
  const bool cut = changed->camera_segments_changed;
  const bool saved = facts.state_file_exists;
  LoadedStateEffects effects;
  if (length_changed) {
    const bool added = add_audio_rows(state, audio, facts.has_sound);
    effects.autosave = added && !(saved && (had_length || clips_changed));
    effects.refresh = true;
  } else if (!facts.has_sound) {
    effects.refresh = clips_changed || cut;
  } else {
    const bool added = add_audio_rows(state, audio, true);
    if (clips_changed) {
      effects.autosave = added && !saved;
      effects.refresh = true;
    } else {
      effects.autosave = added && (!saved || !had_length);
      effects.refresh = added || cut;
    }
  }
  return effects;
}

void govern_preview(PreviewGovernor& governor, double frame_rate, std::chrono::nanoseconds elapsed) {
  const double budget = 0.75 * static_cast<double>(tick_period(frame_rate).count());
  const auto took = static_cast<double>(std::max(elapsed.count(), std::int64_t{0}));
  if (governor.quality > 0 && took > budget) {
    --governor.quality;
    governor.fast_streak = 0;
  } else if (took < 0.65 * budget) {
    if (governor.fast_streak < 65535) ++governor.fast_streak;
    if (governor.fast_streak >= 30 && governor.quality < 3) {
      ++governor.quality;
      governor.fast_streak = 0;
    }
  } else {
    governor.fast_streak = 0;
  }
}

std::int64_t playback_tick_index(const PlaybackClock& clock, std::chrono::nanoseconds period,
                                 std::chrono::steady_clock::time_point now) {
  if (period.count() <= 0 || now <= clock.start_instant) return 0;
  return (now - clock.start_instant) / period;
}

double playback_tick_time(const PlaybackClock& clock, std::chrono::nanoseconds period, std::int64_t index) {
  return clock.start_position + std::chrono::duration<double>(period * index).count();
}

std::int64_t tick_to_compose_ahead(std::optional<std::int64_t> last_asked, std::int64_t now) {
  return std::max(last_asked ? *last_asked + 1 : std::int64_t{1}, now + 1);
}

void govern_completed_frame(PreviewGovernor& governor, double frame_rate, const CompletedFrame& frame) {
  if (frame.answer == FrameAnswer::Abandoned || frame.mode != PreviewMode::Fast) return;
  if (frame.has_frame) {
    govern_preview(governor, frame_rate, frame.elapsed);
  } else {
    governor.fast_streak = 0;
  }
}

std::expected<OpenedVideoProject, std::string> load_video_editor_project(
    const std::optional<std::filesystem::path>& path, bool auto_zoom, std::int64_t now_ms) {
  OpenedVideoProject opened;
  if (!path) {
    opened.state.export_settings.normalize();
    return opened;
  }
  // The video is decoded in the background, where a FIFO would hold a thread and a device never end.
  const std::filesystem::path video = screen_video_path(*path);
  if (auto status = platform::file_status(video, platform::LinkMode::Follow);
      status && status->kind == platform::FileKind::Other)
    return std::unexpected(fmt::format("{} is not a regular file", video.string()));
  std::error_code error;
  opened.had_state_file = std::filesystem::exists(project_sidecar_path(*path, "state.json"), error);
  LoadedEditorState loaded = load_editor_state(*path);
  // Opened with the default state, the first autosave would replace the file the user still has.
  if (loaded.refused)
    return std::unexpected(fmt::format("The editor state could not be read: {}", *loaded.refused));
  if (std::optional<std::filesystem::path> folder = find_project_folder(*path)) {
    auto session = register_music_session(*folder);
    if (!session)
      return std::unexpected(
          fmt::format("The recording's music files are in use: {}", session.error().message));
    collect_unreferenced_music(*folder, session->session_file);
    opened.music_session = std::move(*session);
  }
  opened.state = std::move(loaded.state);
  opened.camera_segments_edited = loaded.camera_segments_stored;
  if (!opened.had_state_file && auto_zoom) {
    if (std::optional<CursorData> cursor = load_cursor_data(cursor_data_path(*path))) {
      std::vector<ZoomSegment> plan = plan_auto_zoom(*cursor, now_ms);
      if (!plan.empty()) {
        opened.state.zoom_segments = std::move(plan);
        opened.state.ui.sidebar_open = true;
        opened.state.ui.sidebar_tab = "zoom";
      }
    }
  }
  opened.state.export_settings.normalize();
  // The video's sound is not known yet: its row is added now and left silent if it turns out to have none.
  add_audio_rows(opened.state, locate_project_audio(*path), true);
  opened.display_name = project_display_name(*path);
  return opened;
}

VideoEditorState reset_editor_state(const VideoEditorState& current, const std::optional<CursorData>& cursor,
                                    std::int64_t now_ms) {
  VideoEditorState state;
  state.source_duration = current.source_duration;
  state.recording_type = current.recording_type;
  if (state.source_duration && *state.source_duration > 0)
    state.segments = {Segment::full(*state.source_duration)};
  if (cursor) {
    state.zoom_segments = plan_auto_zoom(*cursor, now_ms);
    if (!state.zoom_segments.empty()) {
      state.ui.sidebar_open = true;
      state.ui.sidebar_tab = "zoom";
    }
  }
  return state;
}

// ---- edit history ----

std::shared_ptr<const std::string> EditHistory::share(const std::optional<std::string>& text,
                                                      bool first_frame) const {
  if (!text) return nullptr;
  // The newest snapshots are the likeliest to hold the same text; comparing a few is cheap beside copying.
  for (const std::deque<Snapshot>* list : {&undo_, &redo_}) {
    int looked = 0;
    for (auto it = list->rbegin(); it != list->rend() && looked < 4; ++it, ++looked) {
      const auto& held = first_frame ? it->first_frame_image : it->background_image;
      if (held && *held == *text) return held;
    }
  }
  return std::make_shared<const std::string>(*text);
}

EditHistory::Snapshot EditHistory::pack(const VideoEditorState& state) const {
  Snapshot snapshot;
  snapshot.first_frame_image = share(state.first_frame.image_data, true);
  snapshot.background_image = share(state.wallpaper.background_image, false);
  snapshot.state = state;
  // The texts live in the shared strings; the copy keeps an empty marker so `unpack` knows one was there.
  if (snapshot.state.first_frame.image_data) snapshot.state.first_frame.image_data->clear();
  if (snapshot.state.wallpaper.background_image) snapshot.state.wallpaper.background_image->clear();
  return snapshot;
}

VideoEditorState EditHistory::unpack(const Snapshot& snapshot) {
  VideoEditorState state = snapshot.state;
  if (snapshot.first_frame_image) state.first_frame.image_data = *snapshot.first_frame_image;
  if (snapshot.background_image) state.wallpaper.background_image = *snapshot.background_image;
  return state;
}

void EditHistory::record(const VideoEditorState& before) {
  undo_.push_back(pack(before));
  while (undo_.size() > kUndoLimit) undo_.pop_front();
  redo_.clear();
}

std::optional<VideoEditorState> EditHistory::undo(const VideoEditorState& current) {
  if (undo_.empty()) return std::nullopt;
  Snapshot previous = std::move(undo_.back());
  undo_.pop_back();
  redo_.push_back(pack(current));
  return unpack(previous);
}

std::optional<VideoEditorState> EditHistory::redo(const VideoEditorState& current) {
  if (redo_.empty()) return std::nullopt;
  Snapshot next = std::move(redo_.back());
  redo_.pop_back();
  undo_.push_back(pack(current));
  return unpack(next);
}

void EditHistory::clear() {
  undo_.clear();
  redo_.clear();
}

std::size_t EditHistory::shared_text_bytes() const {
  std::vector<const std::string*> seen;
  std::size_t bytes = 0;
  for (const std::deque<Snapshot>* list : {&undo_, &redo_}) {
    for (const Snapshot& s : *list) {
      for (const auto& text : {s.first_frame_image, s.background_image}) {
        if (text && std::find(seen.begin(), seen.end(), text.get()) == seen.end()) {
          seen.push_back(text.get());
          bytes += text->size();
        }
      }
    }
  }
  return bytes;
}

}  // namespace kestrova
