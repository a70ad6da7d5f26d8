#include "daemon/recorder/recording_session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "common/expected.h"
#include "daemon/camera/camera_recorder.h"
#include "daemon/capture/image_files.h"
#include "daemon/display/recorder_passes.h"
#include "daemon/recorder/audio_recording.h"
#include "daemon/recorder/input_tracker.h"
#include "daemon/recorder/recording_plan.h"
#include "daemon/recorder/recording_worker.h"
#include "daemon/tracks/recording_publish.h"
#include "daemon/tracks/recording_timeline.h"
#include "daemon/tracks/recording_tracks.h"
#include "platform/audio/pulse_audio.h"
#include "platform/media/h264_file_writer.h"
#include "platform/thread/detached_thread.h"
#include "platform/thread/joinable_thread.h"
#include "platform/x11/monitors.h"
#include "platform/x11/recording_capture.h"

namespace kestrova::recorder_session {
namespace fs = std::filesystem;
namespace {

// The first grab faults in the shared memory on both sides and the first copies fault in their
// buffers: tens of milliseconds on a busy machine, and the clock starts at the first grab, so the
// frames of those slots were lost. One grab is made and dropped before it, and the two buffers the
// loop cycles through are made now.
void warm_up_capture(FrameFeed& feed, platform::RecordingCapture& capture) {
  auto view = capture.grab();
  if (!view) return;  // the loop's first grab reports it
  std::lock_guard g(feed.lock);
  for (int i = 0; i < 2; ++i) {
    CapturedFrame frame;
    frame.pixels.resize(std::size_t{view->width} * 4 * view->height);
    feed.spare.push_back(std::move(frame));
  }
  feed.regrab = true;  // the grab took the damage; the first frame still comes at once
}

void run_capture_thread(const std::shared_ptr<FrameFeed>& feed, std::int64_t interval) {
  platform::RecordingCapture& capture = *feed->capture;
  warm_up_capture(*feed, capture);
  GrabSchedule schedule;
  schedule.interval = interval;
  bool finished = false;  // closed or failed: nothing more is grabbed
  auto post = [&](FeedEvent event) {
    std::lock_guard g(feed->lock);
    feed->events.push_back(std::move(event));
    feed->changed.notify_all();
    finished = true;
  };
  for (;;) {
    bool slot_free = false;
    bool regrab = false;
    {
      std::lock_guard g(feed->lock);
      if (feed->stop) break;
      slot_free = !feed->slot;
      regrab = feed->regrab;
    }
    int timeout_ms = 100;
    if (!finished && (capture.damaged() || regrab)) {
      std::int64_t wait =
          schedule.due(recording_clock_now()) ? 0 : (schedule.next - recording_clock_now() + 9'999) / 10'000;
      timeout_ms = slot_free ? static_cast<int>(std::clamp<std::int64_t>(wait, 0, 100)) : 2;
    }
    capture.wait(timeout_ms);
    if (finished) continue;
    if (capture.closed()) {
      post({FeedEventKind::Closed, {}});
      continue;
    }
    if (capture.resized()) {
      post({FeedEventKind::Failed,
            ModuleError::capture_error("Captured display size changed during recording")});
      continue;
    }
    const std::int64_t now = recording_clock_now();
    if (!(capture.damaged() || regrab) || !schedule.due(now)) continue;
    CapturedFrame frame;
    {
      std::lock_guard g(feed->lock);
      if (feed->slot) continue;
      feed->regrab = false;
      if (!feed->spare.empty()) {
        frame = std::move(feed->spare.back());
        feed->spare.pop_back();
      }
    }
    auto view = capture.grab();
    if (!view) {
      post({FeedEventKind::Failed,
            ModuleError::capture_error(fmt::format("Failed to receive captured frame: {}", view.error()))});
      continue;
    }
    frame.width = view->width;
    frame.height = view->height;
    frame.stride = std::size_t{view->width} * 4;
    frame.pixels.resize(frame.stride * view->height);
    for (std::uint32_t y = 0; y < view->height; ++y) {
      std::memcpy(frame.pixels.data() + y * frame.stride, view->pixels + y * view->stride, frame.stride);
    }
    frame.time = schedule.take(now);
    std::lock_guard g(feed->lock);
    feed->slot = std::move(frame);
    feed->changed.notify_all();
  }
  std::lock_guard g(feed->lock);
  feed->ended = true;
  feed->changed.notify_all();
}

// Asks the capture thread to end and waits until it has.
void stop_feed(const std::shared_ptr<FrameFeed>& feed) {
  if (!feed) return;
  std::unique_lock g(feed->lock);
  feed->stop = true;
  feed->capture->wake();
  feed->changed.wait(g, [&] { return feed->ended; });
}

// Opens the grab of the target: the window, or the recorded part of the display. Sets the session's
// geometry and, for a window, its fitting pass.
std::expected<std::shared_ptr<platform::RecordingCapture>, ModuleError> open_capture(
    Session& s, const RecordingTarget& target, const std::optional<ScreenRect>& window_rect,
    const std::optional<RecordingArea>& area) {
  if (target.kind == TargetKind::Window) {
    const auto capture_width = static_cast<std::int32_t>(window_rect->width());
    const auto capture_height = static_cast<std::int32_t>(window_rect->height());
    if (capture_width < 2 || capture_height < 2) {
      return std::unexpected(ModuleError::capture_error("Captured display has invalid dimensions"));
    }
    s.geometry = window_video_geometry(capture_width, capture_height);
    auto opened = platform::RecordingCapture::open_window(static_cast<std::uint32_t>(target.window));
    if (!opened) return std::unexpected(ModuleError::capture_error(opened.error()));
    s.fit = create_fit_pass(nullptr);  // no HDR on X11: a plain scaling pass
    return std::shared_ptr<platform::RecordingCapture>(std::move(*opened));
  }
  const ScreenRect& bounds = target.display.bounds;
  const auto capture_width = static_cast<std::int32_t>(bounds.width());
  const auto capture_height = static_cast<std::int32_t>(bounds.height());
  if (capture_width < 2 || capture_height < 2) {
    return std::unexpected(ModuleError::capture_error("Captured display has invalid dimensions"));
  }
  ASSIGN_OR_RETURN(s.geometry, display_video_geometry(bounds, capture_width, capture_height, area));
  // The crop is an offset into the grab: only the recorded part is read.
  const CropBox& crop = s.geometry.crop;
  ScreenRect grab{bounds.left + static_cast<std::int32_t>(crop.left),
                  bounds.top + static_cast<std::int32_t>(crop.top),
                  bounds.left + static_cast<std::int32_t>(crop.right),
                  bounds.top + static_cast<std::int32_t>(crop.bottom)};
  auto opened = platform::RecordingCapture::open_area(grab, target.display.monitor);
  if (!opened) {
    return std::unexpected(
        ModuleError::capture_error(fmt::format("Failed to open display capture: {}", opened.error())));
  }
  return std::shared_ptr<platform::RecordingCapture>(std::move(*opened));
}

// The H.264 writer of the partial file, at the session's size and frame rate.
std::expected<void, ModuleError> open_writer(Session& s) {
  const std::uint64_t bitrate = recording_bitrate(s.geometry.width, s.geometry.height, s.frame_rate);
  ASSIGN_OR_RETURN(auto level, choose_h264_level(s.geometry.width, s.geometry.height, s.frame_rate, bitrate));
  platform::H264FileConfig config;
  config.path = s.partial_path;
  config.width = s.geometry.width;
  config.height = s.geometry.height;
  config.frame_rate = s.frame_rate;
  config.bitrate = bitrate;
  config.quality_floor = kRecordingQualityFloor;
  config.chroma_qp_offset = kRecordingChromaQpOffset;
  config.inter_luma_deadzone = kRecordingInterLumaDeadzone;
  config.level = level;
  auto writer = platform::H264FileWriter::open(config);
  if (!writer) {
    // A name that could not be created is someone else's: not ours to delete.
    if (writer.error().starts_with("Failed to create H.264 sink writer")) s.partial_path.clear();
    return std::unexpected(ModuleError::capture_error(writer.error()));
  }
  s.writer = std::move(*writer);
  return {};
}

// The journal's work is done once a stop wrote the track files, or when the recording is abandoned.
void remove_input_journal(Session& s) {
  if (s.input_journal_path.empty()) return;
  s.input_journal.reset();
  std::error_code ignored;
  fs::remove(s.input_journal_path, ignored);
  s.input_journal_path.clear();
}

}  // namespace

void journal_input_events(Session& s) {
  if (!s.input || !s.input_journal.valid()) return;
  const std::string lines = s.input->tracker->take_journal_lines();
  if (lines.empty()) return;
  if (auto written = platform::write_all(s.input_journal.get(), lines); !written) {
    fmt::print(stderr, "[recorder] input events are no longer kept as they come: {}\n",
               platform::errno_text(written.error()));
    s.input_journal.reset();
  }
}

Session::~Session() {
  stop_feed(feed);
  audio.reset();  // the sources' workers delete their unfinished files
  for (auto& t : tracks) t->abandon();
  input.reset();
  remove_input_journal(*this);
  writer.reset();
  if (!finalised && !partial_path.empty()) {
    std::error_code ignored;
    fs::remove(partial_path, ignored);
  }
}

std::expected<std::unique_ptr<Session>, ModuleError> prepare_recording_session(
    const RecordingOptions& options, const TrackFactory& make_tracks) {
  auto session = std::make_unique<Session>();
  Session& s = *session;
  ASSIGN_OR_RETURN(s.folder, output_parent_dir(options.output_path));
  s.output_path = options.output_path;

  const auto monitors = platform::list_monitors();
  std::vector<std::uint32_t> rates;
  for (const auto& mode : platform::monitor_modes(monitors)) {
    rates.push_back(refresh_rate_of_mode(mode.dot_clock, mode.htotal, mode.vtotal));
  }
  const auto displays = make_recording_displays(monitors, rates);
  std::optional<ScreenRect> window_rect;
  if (options.window_id)
    window_rect = platform::window_root_rect(static_cast<std::uint32_t>(*options.window_id));
  ASSIGN_OR_RETURN(RecordingTarget target, resolve_recording_target(options, displays, window_rect));
  s.kind = target.kind;
  s.frame_rate = effective_frame_rate(target.display.refresh_rate, options.frame_rate);
  s.timeline.frame_interval = frame_interval_for(s.frame_rate);

  ASSIGN_OR_RETURN(std::shared_ptr<platform::RecordingCapture> capture,
                   open_capture(s, target, window_rect, options.area));

  ASSIGN_OR_RETURN(s.partial_path, partial_video_path(options.output_path));
  // The writer creates the file exclusively: whatever holds the name (an earlier recording's partial, a
  // link) is left alone and the start fails; the module refuses such a start before it gets here.
  RETURN_IF_ERROR(open_writer(s));
  if (s.fit) s.fitted.assign(std::size_t{s.geometry.width} * s.geometry.height * 4, 0);

  InputTarget input_target;
  if (target.kind == TargetKind::Window) {
    input_target.window = true;
    input_target.window_id = target.window;
    input_target.width = static_cast<std::int32_t>(s.geometry.width);
    input_target.height = static_cast<std::int32_t>(s.geometry.height);
  } else {
    const RecordingArea& r = s.geometry.recorded_region;
    input_target = {false, 0, r.x, r.y, r.width, r.height};
  }
  ASSIGN_OR_RETURN(s.input, start_input_tracker(input_target, options.keyboard_enabled));
  s.input_journal_path = (fs::path(s.folder) / kInputJournalName).string();
  // A new file only: the start has checked that the recording's names are free.
  if (auto journal = platform::create_new_file(s.input_journal_path.c_str())) {
    s.input_journal = std::move(*journal);
  } else {
    fmt::print(stderr, "[recorder] input events are kept only until the stop: {}: {}\n", s.input_journal_path,
               platform::errno_text(journal.error()));
    s.input_journal_path.clear();
  }
  s.audio = std::make_unique<AudioRecordingController>(s.folder, s.audio_timeline);
  bool with_audio = options.include_audio || options.mic_enabled;
  if (with_audio) {
    // No sound server is no reason to lose the screen: it is recorded alone and the start says so.
    if (auto sources = platform::list_audio_sources(); !sources) {
      s.warning =
          fmt::format("Recording without audio: the sound server is not available: {}", sources.error());
      with_audio = false;
    }
  }
  if (with_audio && options.include_audio) RETURN_IF_ERROR(s.audio->set_system_audio_source(true));
  if (with_audio && options.mic_enabled) {
    RETURN_IF_ERROR(s.audio->set_microphone_source(
        AudioDeviceSelection{true, options.mic_device_id, options.mic_device_name}));
  }
  s.track_options = options;
  s.track_options.frame_rate = s.frame_rate;
  ASSIGN_OR_RETURN(s.tracks, make_tracks ? make_tracks(s.track_options, s.folder)
                                         : recording_tracks_for(s.track_options, s.folder));

  // Capture starts last: nothing is grabbed before the writer can take it.
  s.feed = std::make_shared<FrameFeed>();
  s.feed->capture = std::move(capture);
  auto started = platform::start_detached_thread(
      "recorder-capture",
      [feed = s.feed, interval = s.timeline.frame_interval] { run_capture_thread(feed, interval); });
  if (!started) {
    s.feed.reset();
    return std::unexpected(
        ModuleError::capture_error(fmt::format("Failed to start display capture: {}", started.error())));
  }
  return session;
}

namespace {

// Finishes both audio sources; a failed one loses only its own file.
void finish_audio(Session& s, double duration, RecorderStopResult& result,
                  std::vector<RecordingAsset>& assets, std::optional<ModuleError>& error) {
  if (!s.audio) return;
  AudioRecordingController::Finished finished = s.audio->finish(duration);
  s.audio.reset();
  auto take = [&](std::optional<std::expected<RecordingAsset, ModuleError>>& source,
                  std::optional<std::string>& path) {
    if (!source) return;
    if (!*source) {
      if (!error) error = source->error();
      return;
    }
    path = (*source)->final_path;
    assets.push_back(**source);
  };
  take(finished.system_audio, result.system_audio_path);
  take(finished.microphone, result.mic_audio_path);
}

// Sound captured after the recording's end is no part of it. An audio source keeps reading until its
// finish command arrives and keeps what it wrote, so without a mark it would write the fragments that
// came in meanwhile past the end. The end is marked as a pause that never closes, at the instant on the
// recording clock where the video ends.
void end_audio_timeline(Session& s) {
  std::lock_guard g(s.audio_timeline->lock);
  AudioTimeline& audio = *s.audio_timeline;
  if (!audio.start || audio.open_pause || !s.timeline.first_frame_time) return;
  const std::int64_t end = saturating_add(*s.timeline.first_frame_time,
                                          saturating_add(s.timeline.video_end(), s.timeline.paused_total));
  audio.open_pause = end;
}

// Stops the input hook and writes the cursor and key tracks; a failed key track takes the cursor's with it.
void finish_input(Session& s, double duration, std::int64_t now, RecorderStopResult& result,
                  std::vector<RecordingAsset>& assets, std::optional<ModuleError>& error) {
  if (!s.input) {
    error = ModuleError::stop_failed("Input tracker is unavailable");
  } else if (auto stopped = stop_input_hook(*s.input); !stopped) {
    error = stopped.error();
  } else if (auto built = s.input->tracker->build_track_files(duration, now, wall_clock_now()); !built) {
    error = built.error();
  } else {
    auto cursor = write_tracker_asset(s.folder, "cursor.json", built->cursor);
    if (!cursor) {
      error = cursor.error();
    } else {
      result.cursor_path = cursor->final_path;
      assets.push_back(*cursor);
      if (built->keys) {
        auto keys = write_tracker_asset(s.folder, "keys.json", *built->keys);
        if (!keys) {
          error = keys.error();
          remove_staged_assets(assets);
          assets.clear();
        } else {
          result.keys_path = keys->final_path;
          assets.push_back(*keys);
        }
      }
    }
  }
  s.input.reset();
}

// Finishes the screen video; the last sample lasts until the end of the recording. Its partial file goes
// unless it holds the recording.
void finish_video(Session& s, std::vector<RecordingAsset>& assets, std::optional<ModuleError>& error) {
  if (!s.writer) {
    error = ModuleError::stop_failed("Video encoder is unavailable");
  } else if (auto done = s.writer->finish(s.timeline.video_end()); !done) {
    error = ModuleError::stop_failed(done.error());
    // What reached the disk whole before the failure (a full disk) is still the recording.
    if (s.writer->fragments_kept()) {
      s.finalised = true;
      assets.push_back({s.partial_path, s.output_path});
    }
  } else {
    s.finalised = true;
    assets.push_back({s.partial_path, s.output_path});
  }
  s.writer.reset();
  if (!s.finalised) {
    std::error_code ignored;
    fs::remove(s.partial_path, ignored);
  }
}

}  // namespace

StopOutcome finish_recording(Session& s, const PublishFiles& files) {
  const std::int64_t now = recording_clock_now();
  s.timeline.observe(now);
  end_audio_timeline(s);
  stop_feed(s.feed);
  s.feed.reset();
  const double duration = s.timeline.duration();

  std::optional<ModuleError> tracker_error, audio_error, tracks_error, video_error;
  std::vector<RecordingAsset> tracker_assets, audio_assets, track_assets, video_assets;
  RecorderStopResult result;
  result.output_path = s.output_path;
  result.duration = duration;

  // The camera finalises on a thread of its own while the audio finishes: its encoder flush is the
  // longest step of a stop. Should no thread start, it finishes here.
  std::optional<std::string> camera_path;
  auto finish_tracks = [&] {
    for (auto& track : s.tracks) {
      auto assets = track->finish(duration);
      if (!assets) {
        if (!tracks_error) tracks_error = assets.error();
        continue;
      }
      if (!assets->empty()) camera_path = assets->front().final_path;  // the video comes first
      track_assets.insert(track_assets.end(), assets->begin(), assets->end());
    }
  };
  std::optional<platform::JoinableThread> tracks_thread;
  if (!s.tracks.empty()) {
    if (auto started = platform::start_joinable_thread({}, std::move_only_function<void()>(finish_tracks)))
      tracks_thread = std::move(*started);
    else
      finish_tracks();
  }
  finish_audio(s, duration, result, audio_assets, audio_error);
  if (tracks_thread) tracks_thread->join();
  if (camera_path) result.camera_path = *camera_path;
  s.tracks.clear();

  finish_input(s, duration, now, result, tracker_assets, tracker_error);

  finish_video(s, video_assets, video_error);

  StopOutcome outcome;
  for (auto* e : {&tracker_error, &audio_error, &video_error}) {
    if (*e && !outcome.error) outcome.error = **e;
  }
  // A camera track that could not be kept costs only its own file: the screen recording is still whole,
  // so the stop succeeds and says the camera is missing, unless something else failed too.
  const bool only_camera_failed = tracks_error && !outcome.error && !video_assets.empty();
  if (tracks_error && !only_camera_failed && !outcome.error) outcome.error = *tracks_error;
  if (only_camera_failed) {
    fmt::print(stderr, "[recorder] camera track not kept: {}\n", tracks_error->message);
    result.camera_track_missing = true;
  }
  // What finished is published even when another track failed: a recording keeps what it got.
  std::vector<RecordingAsset> assets;
  for (auto* list : {&tracker_assets, &audio_assets, &track_assets, &video_assets})
    assets.insert(assets.end(), list->begin(), list->end());
  if (tracker_error) result.cursor_path.clear(), result.keys_path.reset();
  auto published = publish_assets(assets, files);
  remove_input_journal(s);
  if (!published && !outcome.error) outcome.error = published.error();
  outcome.video_published = published && !video_assets.empty();
  if (!published) outcome.unpublished = published.error().message;
  if (!outcome.error) outcome.result = std::move(result);
  return outcome;
}

}  // namespace kestrova::recorder_session
