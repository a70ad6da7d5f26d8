#include "daemon/recorder/recording_worker.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "common/expected.h"
#include "daemon/camera/camera_recorder.h"
#include "daemon/capture/image_files.h"
#include "daemon/display/recorder_passes.h"
#include "daemon/recorder/audio_recording.h"
#include "daemon/recorder/input_tracker.h"
#include "daemon/recorder/recording_plan.h"
#include "daemon/tracks/recording_publish.h"
#include "daemon/tracks/recording_timeline.h"
#include "daemon/tracks/recording_tracks.h"
#include "platform/audio/pulse_audio.h"
#include "platform/fs/file_status.h"
#include "platform/media/h264_file_writer.h"
#include "platform/thread/detached_thread.h"
#include "platform/thread/joinable_thread.h"
#include "platform/x11/monitors.h"
#include "platform/x11/recording_capture.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using StartMessage = std::expected<RecorderStatus, ModuleError>;
constexpr std::int64_t kSecond = 10'000'000;

// ---- The capture thread: grabs on damage, at most one frame per interval, into a slot of one ----

struct CapturedFrame {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0, height = 0;
  std::size_t stride = 0;
  std::int64_t time = 0;  // recording clock
};

enum class FeedEventKind { Closed, Failed };
struct FeedEvent {
  FeedEventKind kind = FeedEventKind::Closed;
  ModuleError error;
};

struct FrameFeed {
  std::mutex lock;
  std::condition_variable changed;
  std::optional<CapturedFrame> slot;  // guarded by lock
  std::vector<CapturedFrame> spare;   // guarded by lock: buffers handed back by the worker
  std::deque<FeedEvent> events;       // guarded by lock
  bool stop = false;                  // guarded by lock
  bool regrab = false;                // guarded by lock: read the picture again though nothing changed
  bool ended = false;                 // guarded by lock
  std::shared_ptr<platform::RecordingCapture> capture;  // wake() from the worker, the rest on the thread
};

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

// ---- The session ----

struct Session {
  RecordingTimeline timeline;
  TargetKind kind = TargetKind::Display;
  VideoGeometry geometry;
  std::uint32_t frame_rate = 60;
  std::string output_path;
  std::string folder;
  std::string partial_path;
  std::string warning;  // what the recording goes without, for the start answer
  std::shared_ptr<FrameFeed> feed;
  std::unique_ptr<platform::H264FileWriter> writer;
  bool finalised = false;
  std::unique_ptr<InputTrackerHandle> input;
  std::shared_ptr<AudioTimeline> audio_timeline = std::make_shared<AudioTimeline>();
  std::unique_ptr<AudioRecordingController> audio;
  std::vector<std::unique_ptr<RecordingTrack>> tracks;  // the camera
  RecordingOptions track_options;                       // the start's, at the recording's frame rate
  std::optional<FitPass> fit;
  std::vector<std::uint8_t> fitted;  // the output frame of a window recording

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    stop_feed(feed);
    audio.reset();  // the sources' workers delete their unfinished files
    for (auto& t : tracks) t->abandon();
    input.reset();
    writer.reset();
    if (!finalised && !partial_path.empty()) {
      std::error_code ignored;
      fs::remove(partial_path, ignored);
    }
  }
};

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

  std::int32_t capture_width = 0, capture_height = 0;
  std::shared_ptr<platform::RecordingCapture> capture;
  if (target.kind == TargetKind::Window) {
    capture_width = static_cast<std::int32_t>(window_rect->width());
    capture_height = static_cast<std::int32_t>(window_rect->height());
    if (capture_width < 2 || capture_height < 2) {
      return std::unexpected(ModuleError::capture_error("Captured display has invalid dimensions"));
    }
    s.geometry = window_video_geometry(capture_width, capture_height);
    auto opened = platform::RecordingCapture::open_window(static_cast<std::uint32_t>(target.window));
    if (!opened) return std::unexpected(ModuleError::capture_error(opened.error()));
    capture = std::move(*opened);
    s.fit = create_fit_pass(nullptr);  // no HDR on X11: a plain scaling pass
  } else {
    const ScreenRect& bounds = target.display.bounds;
    capture_width = static_cast<std::int32_t>(bounds.width());
    capture_height = static_cast<std::int32_t>(bounds.height());
    if (capture_width < 2 || capture_height < 2) {
      return std::unexpected(ModuleError::capture_error("Captured display has invalid dimensions"));
    }
    ASSIGN_OR_RETURN(s.geometry, display_video_geometry(bounds, capture_width, capture_height, options.area));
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
    capture = std::move(*opened);
  }

  ASSIGN_OR_RETURN(s.partial_path, partial_video_path(options.output_path));
  // The writer creates the file exclusively: whatever holds the name (an earlier recording's partial, a
  // link) is left alone and the start fails; the module refuses such a start before it gets here.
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

// ---- The stop path ----

struct StopOutcome {
  std::optional<RecorderStopResult> result;
  std::optional<ModuleError> error;  // the first, in the order tracker, audio, camera, video
  bool video_published = false;      // the screen video is at the output path (also after an error)
  std::string unpublished;  // why publishing failed, naming where the files lie; empty when it worked
};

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

StopOutcome finish_recording(Session& s, const PublishFiles& files = {}) {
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

  // Input events.
  if (!s.input) {
    tracker_error = ModuleError::stop_failed("Input tracker is unavailable");
  } else if (auto stopped = stop_input_hook(*s.input); !stopped) {
    tracker_error = stopped.error();
  } else if (auto built = s.input->tracker->build_track_files(duration, now, wall_clock_now()); !built) {
    tracker_error = built.error();
  } else {
    auto cursor = write_tracker_asset(s.folder, "cursor.json", built->cursor);
    if (!cursor) {
      tracker_error = cursor.error();
    } else {
      result.cursor_path = cursor->final_path;
      tracker_assets.push_back(*cursor);
      if (built->keys) {
        auto keys = write_tracker_asset(s.folder, "keys.json", *built->keys);
        if (!keys) {
          tracker_error = keys.error();
          remove_staged_assets(tracker_assets);
          tracker_assets.clear();
        } else {
          result.keys_path = keys->final_path;
          tracker_assets.push_back(*keys);
        }
      }
    }
  }
  s.input.reset();

  // Screen video: the last sample lasts until the end of the recording.
  if (!s.writer) {
    video_error = ModuleError::stop_failed("Video encoder is unavailable");
  } else if (auto done = s.writer->finish(s.timeline.video_end()); !done) {
    video_error = ModuleError::stop_failed(done.error());
    // What reached the disk whole before the failure (a full disk) is still the recording.
    if (s.writer->fragments_kept()) {
      s.finalised = true;
      video_assets.push_back({s.partial_path, s.output_path});
    }
  } else {
    s.finalised = true;
    video_assets.push_back({s.partial_path, s.output_path});
  }
  s.writer.reset();
  if (!s.finalised) {
    std::error_code ignored;
    fs::remove(s.partial_path, ignored);
  }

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
  if (!published && !outcome.error) outcome.error = published.error();
  outcome.video_published = published && !video_assets.empty();
  if (!published) outcome.unpublished = published.error().message;
  if (!outcome.error) outcome.result = std::move(result);
  return outcome;
}

// ---- The loop ----

class Worker {
 public:
  explicit Worker(RecorderWorkerArgs args) : a_(std::move(args)) {}

  void run() {
    auto prepared = prepare_recording_session(a_.options, a_.make_tracks);
    if (!prepared) {
      reset_recorder_state(*a_.state, a_.generation);
      send_start(std::unexpected(prepared.error()));
      answer_pending_stop(prepared.error());
      return;
    }
    s_ = std::move(*prepared);
    loop();
  }

 private:
  void send_start(StartMessage message) {
    if (!a_.start) return;
    if (!a_.start->send(std::move(message))) a_.start_abandoned->store(true);
    a_.start.reset();
  }
  bool start_answered() const { return !a_.start; }

  // A start that failed fails the stop sent while it was pending, with the same error.
  void answer_pending_stop(const ModuleError& error) {
    bool closed = false;
    while (auto command = a_.commands.try_receive(&closed)) {
      if (auto* stop = std::get_if<RecorderCommand::Stop>(&command->command))
        pending_stop_.emplace(std::move(*stop));
    }
    if (pending_stop_) pending_stop_->reply.send(std::unexpected(error));
    pending_stop_.reset();
  }
  double duration() const { return s_->timeline.duration(); }

  void loop() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      bool closed = false;
      while (auto command = a_.commands.try_receive(&closed)) {
        if (!start_answered()) {
          if (auto* stop = std::get_if<RecorderCommand::Stop>(&command->command)) {
            pending_stop_.emplace(std::move(*stop));  // a stop sent while the start was pending
            continue;
          }
        }
        if (handle(std::move(*command))) return;
      }
      if (pending_stop_ && start_answered()) {
        on(*pending_stop_);
        return;
      }
      if (closed) return fail(ModuleError::capture_error("Recorder controller disconnected"));
      if (s_->input) {
        if (auto e = poll_input_health(*s_->input)) return fail(*e);
      }
      if (s_->audio) {
        // A lost audio source keeps what it recorded and the screen goes on.
        if (auto e = s_->audio->check_health())
          fmt::print(stderr, "[recorder] {} ({})\n", e->message, e->code);
      }
      // So does a lost camera: its track keeps the frames it wrote.
      for (auto& track : s_->tracks) {
        if (auto e = track->poll_health()) fmt::print(stderr, "[recorder] {} ({})\n", e->message, e->code);
      }
      if (auto e = watch_output_folder()) return fail(*e);
      if (!start_answered() && std::chrono::steady_clock::now() >= deadline) {
        return fail(ModuleError::capture_error("Timed out waiting for the first captured frame"));
      }
      std::optional<FeedEvent> event;
      std::optional<CapturedFrame> frame;
      {
        FrameFeed& feed = *s_->feed;
        std::unique_lock g(feed.lock);
        feed.changed.wait_for(g, std::chrono::milliseconds(20),
                              [&] { return !feed.events.empty() || feed.slot; });
        if (!feed.events.empty()) {
          event = std::move(feed.events.front());
          feed.events.pop_front();
        } else if (feed.slot) {
          frame = std::move(feed.slot);
          feed.slot.reset();
          feed.changed.notify_all();
        }
      }
      if (event) {
        if (event->kind == FeedEventKind::Failed) return fail(event->error);
        if (start_answered() && s_->kind == TargetKind::Window) {
          if (a_.notice) {
            a_.notice->send(ModuleError{"The recorded window was closed", "TARGET_CLOSED"});
            a_.notice.reset();
          }
          continue;
        }
        return fail(ModuleError::capture_error(s_->kind == TargetKind::Window
                                                   ? "The window to record was closed"
                                                   : "The captured display was disconnected"));
      }
      if (frame) {
        if (auto e = encode(*frame); !e) return fail(e.error());
        std::lock_guard g(s_->feed->lock);
        s_->feed->spare.push_back(std::move(*frame));
        continue;
      }
      if (start_answered()) tick(recording_clock_now());
    }
  }

  // A folder made read-only or removed under the recording fails it at once (within a second), while
  // what was recorded can still be finalised, instead of at the stop.
  std::optional<ModuleError> watch_output_folder() {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_folder_check_) return std::nullopt;
    next_folder_check_ = now + std::chrono::seconds(1);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(s_->partial_path, ec))) {
      return ModuleError::capture_error(fmt::format("Cannot write the recording {}: its file {} was removed",
                                                    s_->output_path, s_->partial_path));
    }
    const std::string folder = s_->folder.empty() ? std::string(".") : s_->folder;
    if (auto writable = platform::folder_writable(folder); !writable) {
      return ModuleError::capture_error(
          fmt::format("Cannot write the recording {}: the folder {} is not writable: {}", s_->output_path,
                      folder, writable.error()));
    }
    return std::nullopt;
  }

  void request_regrab() {
    std::lock_guard g(s_->feed->lock);
    s_->feed->regrab = true;
    s_->feed->capture->wake();
  }

  void tick(std::int64_t now) {
    s_->timeline.observe(now);
    if (!paused_) set_recorder_duration(*a_.state, a_.generation, duration());
  }

  std::expected<void, ModuleError> encode(const CapturedFrame& frame) {
    FrameDecision d = s_->timeline.place_frame(frame.time, paused_);
    if (d.fate != FrameFate::Encode) {
      // The picture was not kept: read it again when it may be, or a still screen would never show it.
      request_regrab();
      if (d.fate == FrameFate::Skipped && start_answered()) tick(frame.time);
      return {};
    }
    const std::uint8_t* pixels = frame.pixels.data();
    std::size_t stride = frame.stride;
    if (s_->fit) {
      pixels = fit_window(frame);
      if (!pixels)
        return std::unexpected(ModuleError::capture_error("The captured window has no visible area"));
      stride = std::size_t{s_->geometry.width} * 4;
    } else if (frame.width < s_->geometry.width || frame.height < s_->geometry.height) {
      return std::unexpected(ModuleError::capture_error("Captured display size changed during recording"));
    }
    if (auto written = s_->writer->write_frame(pixels, stride, d.presentation); !written) {
      return std::unexpected(ModuleError::capture_error(
          fmt::format("Cannot write the recording {}: {}", s_->output_path, written.error())));
    }
    s_->timeline.mark_written(d.presentation);
    if (start_answered()) {
      set_recorder_duration(*a_.state, a_.generation, duration());
      return {};
    }
    // The first encoded frame fixes the clock's origin for every track.
    const std::int64_t before = recording_clock_now();
    const std::uint64_t wall = wall_clock_now();
    const std::int64_t after = recording_clock_now();
    anchor_ = SyncAnchor{wall, 0, before + (after - before) / 2};
    for (auto& track : s_->tracks) RETURN_IF_ERROR(track->synchronize(*anchor_));
    if (s_->input) s_->input->tracker->synchronize(anchor_->monotonic, wall);
    {
      std::lock_guard g(s_->audio_timeline->lock);
      if (!s_->audio_timeline->start) s_->audio_timeline->start = frame.time;
    }
    set_recorder_duration(*a_.state, a_.generation, duration());
    set_recorder_status(*a_.state, a_.generation, RecorderStateKind::Recording, duration());
    send_start(RecorderStatus{RecorderStateKind::Recording, duration(), s_->warning});
    return {};
  }

  // Scales the window's picture into the output frame, centred, black around it.
  const std::uint8_t* fit_window(const CapturedFrame& frame) {
    const std::uint32_t ow = s_->geometry.width, oh = s_->geometry.height;
    RectF r = aspect_fit_rect(static_cast<std::int32_t>(frame.width), static_cast<std::int32_t>(frame.height),
                              ow, oh);
    auto x0 = static_cast<std::uint32_t>(std::clamp(std::lround(r.x), 0L, long(ow)));
    auto y0 = static_cast<std::uint32_t>(std::clamp(std::lround(r.y), 0L, long(oh)));
    auto w = static_cast<std::uint32_t>(std::clamp(std::lround(r.width), 0L, long(ow - x0)));
    auto h = static_cast<std::uint32_t>(std::clamp(std::lround(r.height), 0L, long(oh - y0)));
    if (w == 0 || h == 0) return nullptr;
    std::vector<std::uint8_t>& out = s_->fitted;
    for (std::size_t i = 0; i < out.size(); i += 4) {
      out[i] = out[i + 1] = out[i + 2] = 0;
      out[i + 3] = 255;
    }
    const std::size_t stride = std::size_t{ow} * 4;
    BgraFrameView source{frame.pixels.data(), frame.width, frame.height, frame.stride};
    BgraTarget target{out.data() + y0 * stride + std::size_t{x0} * 4, w, h, stride};
    s_->fit->draw(source, FitRegion{0, 0, float(frame.width), float(frame.height)}, target);
    return out.data();
  }

  // Applies `step` to every track up to the first error.
  std::expected<void, ModuleError> each_track(std::expected<void, ModuleError> (RecordingTrack::*step)()) {
    for (auto& track : s_->tracks) RETURN_IF_ERROR(((*track).*step)());
    return {};
  }

  // True when the loop ends (stop).
  bool handle(RecorderCommand command) {
    return std::visit([&](auto& c) { return on(c); }, command.command);
  }

  bool on(RecorderCommand::Pause& c) {
    if (paused_) {
      c.reply.send(std::unexpected(ModuleError::invalid_state("Cannot pause: recorder is paused")));
      return false;
    }
    if (auto done = each_track(&RecordingTrack::pause); !done) {
      c.reply.send(std::unexpected(done.error()));
      return false;
    }
    const std::int64_t now = recording_clock_now();
    s_->timeline.pause(now);
    {
      std::lock_guard g(s_->audio_timeline->lock);
      if (!s_->audio_timeline->open_pause) s_->audio_timeline->open_pause = s_->timeline.latest;
    }
    if (s_->input) s_->input->tracker->pause(now);
    set_recorder_status(*a_.state, a_.generation, RecorderStateKind::Paused, duration());
    c.reply.send(RecorderStatus{RecorderStateKind::Paused, duration(), {}});
    paused_ = true;
    return false;
  }

  bool on(RecorderCommand::Resume& c) {
    if (!paused_) {
      c.reply.send(std::unexpected(ModuleError::invalid_state("Cannot resume: recorder is recording")));
      return false;
    }
    if (auto done = each_track(&RecordingTrack::resume); !done) {
      c.reply.send(std::unexpected(done.error()));
      return false;
    }
    const std::int64_t now = recording_clock_now();
    s_->timeline.resume(now);
    {
      std::lock_guard g(s_->audio_timeline->lock);
      if (auto open = s_->audio_timeline->open_pause) {
        s_->audio_timeline->closed_pauses.emplace_back(*open, std::max(now, *open));
        s_->audio_timeline->open_pause.reset();
      }
    }
    if (s_->input) s_->input->tracker->resume(now);
    request_regrab();
    set_recorder_status(*a_.state, a_.generation, RecorderStateKind::Recording, duration());
    c.reply.send(RecorderStatus{RecorderStateKind::Recording, duration(), {}});
    paused_ = false;
    return false;
  }

  bool on(RecorderCommand::SetMicrophone& c) {
    if (!s_->audio) {
      c.reply.send(std::unexpected(ModuleError::capture_error("Audio capture is unavailable")));
      return false;
    }
    const auto& m = c.selection;
    auto done = s_->audio->set_microphone_source(AudioDeviceSelection{m.enabled, m.device_id, m.device_name});
    c.reply.send(done ? std::expected<Done, ModuleError>(Done{}) : std::unexpected(done.error()));
    return false;
  }
  bool on(RecorderCommand::SetSystemAudio& c) {
    if (!s_->audio) {
      c.reply.send(std::unexpected(ModuleError::capture_error("Audio capture is unavailable")));
      return false;
    }
    auto done = s_->audio->set_system_audio_source(c.enabled);
    c.reply.send(done ? std::expected<Done, ModuleError>(Done{}) : std::unexpected(done.error()));
    return false;
  }
  bool on(RecorderCommand::SetCamera& c) {
    auto done = set_camera(c.enabled);
    c.reply.send(done ? std::expected<Done, ModuleError>(Done{}) : std::unexpected(done.error()));
    return false;
  }

  std::expected<void, ModuleError> set_camera(bool enabled) {
    if (!s_->tracks.empty()) return s_->tracks.front()->set_enabled(enabled);
    if (!enabled) return {};
    if (!anchor_)
      return std::unexpected(ModuleError::invalid_state("Camera cannot start before the first screen frame"));
    // A late camera starts hidden and is shown at once, so its visible stretch begins now.
    ASSIGN_OR_RETURN(auto camera,
                     start_camera_track(s_->track_options, s_->folder, CameraVisibility::Hidden));
    SyncAnchor anchor = *anchor_;
    anchor.paused_time = s_->timeline.paused_so_far();
    RETURN_IF_ERROR(camera->synchronize(anchor));
    RETURN_IF_ERROR(camera->set_enabled(true));
    if (paused_) RETURN_IF_ERROR(camera->pause());
    s_->tracks.push_back(std::move(camera));
    return {};
  }

  bool on(RecorderCommand::Stop& c) {
    StopOutcome outcome = finish_recording(*s_);
    s_.reset();
    reset_recorder_state(*a_.state, a_.generation);
    if (outcome.error) {
      c.reply.send(std::unexpected(*outcome.error));
    } else {
      c.reply.send(std::move(*outcome.result));
    }
    return true;
  }

  // Ends the recording on an error. Before the first frame nothing is kept and the start is answered
  // with the error; after it, what was recorded is finalised and published as at a stop, then the
  // notice goes out.
  void fail(const ModuleError& error) {
    if (!start_answered()) {
      s_.reset();
      reset_recorder_state(*a_.state, a_.generation);
      send_start(std::unexpected(error));
      answer_pending_stop(error);
      return;
    }
    const std::string output = s_->output_path;
    StopOutcome outcome = finish_recording(*s_);
    s_.reset();
    reset_recorder_state(*a_.state, a_.generation);
    // The notice says where the recording went: published, or left where it lies.
    ModuleError notice = error;
    if (outcome.video_published) {
      notice.message += fmt::format("; the recording up to then is saved as {}", output);
    } else if (!outcome.unpublished.empty()) {
      notice.message += fmt::format("; {}", outcome.unpublished);
    }
    if (a_.notice) {
      a_.notice->send(notice);
      a_.notice.reset();
    }
  }

  RecorderWorkerArgs a_;
  std::unique_ptr<Session> s_;
  std::optional<RecorderCommand::Stop> pending_stop_;
  std::chrono::steady_clock::time_point next_folder_check_;
  bool paused_ = false;
  std::optional<SyncAnchor> anchor_;
};

}  // namespace

std::expected<std::unique_ptr<RecordingTrack>, ModuleError> start_camera_track(
    const RecordingOptions& options, const std::string& folder, CameraVisibility visibility) {
  CameraRecordingOptions camera{folder, options.camera_device_id, options.camera_device_name,
                                options.frame_rate, visibility == CameraVisibility::Shown};
  ASSIGN_OR_RETURN(auto recorder,
                   CameraRecorder::start(camera, platform::make_camera_backend(), options.post_ui));
  return std::unique_ptr<RecordingTrack>(std::move(recorder));
}

std::expected<std::vector<std::unique_ptr<RecordingTrack>>, ModuleError> recording_tracks_for(
    const RecordingOptions& options, const std::string& folder) {
  std::vector<std::unique_ptr<RecordingTrack>> tracks;
  if (options.camera_enabled) {
    ASSIGN_OR_RETURN(auto camera, start_camera_track(options, folder, CameraVisibility::Shown));
    tracks.push_back(std::move(camera));
  }
  return tracks;
}

void run_recorder_worker(RecorderWorkerArgs args) {
  Worker worker(std::move(args));
  worker.run();
}

}  // namespace kestrova
