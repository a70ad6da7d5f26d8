/*
 * Runs one recording from its start request to its stop or failure, on the calling thread. After
 * the session is prepared, a loop takes waiting commands first, then checks the health of the
 * inputs and the output folder, then handles one event or frame from the capture feed. The start
 * is answered only when the first frame has been written and the other tracks have been given the
 * same clock origin; until then a stop is set aside. The loop ends through a stop command or
 * through an error, and both release the session and reset the shared recorder state before the
 * caller hears of it. The feed and the audio timeline are shared with other threads and are
 * touched under their own locks.
 */
#include "daemon/recorder/recording_worker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "common/expected.h"
#include "daemon/camera/camera_recorder.h"
#include "daemon/display/recorder_passes.h"
#include "daemon/recorder/audio_recording.h"
#include "daemon/recorder/input_tracker.h"
#include "daemon/recorder/recording_plan.h"
#include "daemon/recorder/recording_session.h"
#include "daemon/tracks/recording_timeline.h"
#include "daemon/tracks/recording_tracks.h"
#include "platform/fs/file_status.h"

namespace kestrova {
namespace {

using recorder_session::CapturedFrame;
using recorder_session::FeedEvent;
using recorder_session::FeedEventKind;
using recorder_session::finish_recording;
using recorder_session::FrameFeed;
using recorder_session::prepare_recording_session;
using recorder_session::Session;
using recorder_session::StopOutcome;

namespace fs = std::filesystem;
using StartMessage = std::expected<RecorderStatus, ModuleError>;
constexpr std::int64_t kSecond = 10'000'000;

// ---- The loop ----

class Worker {
 public:
  explicit Worker(RecorderWorkerArgs args) : a_(std::move(args)) {}

  // A failed preparation leaves no session, so this path answers the start and any queued stop
  // itself and never enters the loop. The shared state is reset before the answers go out, so
  // whoever receives one no longer finds the failed recording there.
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
  // Answers the start at most once: the reply is dropped after sending, and its absence is what
  // start_answered() tests. A send that fails raises start_abandoned, and the loop carries on
  // regardless.
  void send_start(StartMessage message) {
    if (!a_.start) return;
    if (!a_.start->send(std::move(message))) a_.start_abandoned->store(true);
    a_.start.reset();
  }
  bool start_answered() const { return !a_.start; }

  // A start that failed fails the stop sent while it was pending, with the same error.
  void answer_pending_stop(const ModuleError& error) {
    bool closed = false;
    // Empties the queue as well as using the stop already set aside, because a stop may have
    // arrived after the loop last looked at its commands.
    while (auto command = a_.commands.try_receive(&closed)) {
      if (auto* stop = std::get_if<RecorderCommand::Stop>(&command->command))
        pending_stop_.emplace(std::move(*stop));
    }
    if (pending_stop_) pending_stop_->reply.send(std::unexpected(error));
    pending_stop_.reset();
  }
  double duration() const { return s_->timeline.duration(); }

  // Each pass polls rather than blocks on commands. Health checks come before the feed, so a
  // failed input or folder ends the recording before another frame is encoded. Every return has
  // already finished the session, through fail() or through the stop handler.
  void loop() {
    // Applies only while the start is unanswered: if no frame has been written within 30 seconds,
    // the start fails instead of hanging.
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
      // Reached on the pass after the first frame answered the start, so the caller gets its start
      // answer first and the stop then finishes a recording that holds at least one frame.
      if (pending_stop_ && start_answered()) {
        on(*pending_stop_);
        return;
      }
      if (closed) return fail(ModuleError::capture_error("Recorder controller disconnected"));
      if (s_->input) {
        // Losing the input tracker ends the recording, unlike losing the audio or the camera
        // below, which is only logged.
        if (auto e = poll_input_health(*s_->input)) return fail(*e);
        // A kill loses at most the last quarter second of input events.
        if (const auto now = std::chrono::steady_clock::now(); now >= next_journal_) {
          journal_input_events(*s_);
          next_journal_ = now + std::chrono::milliseconds(250);
        }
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
        // The timeout bounds how long a command waits, since new commands do not signal this
        // condition variable. With a still screen the loop therefore wakes about every 20 ms to
        // look at its queue and move the duration on.
        feed.changed.wait_for(g, std::chrono::milliseconds(20),
                              [&] { return !feed.events.empty() || feed.slot; });
        // Events go ahead of a waiting frame, so a capture failure is acted on before any more
        // pictures are encoded.
        if (!feed.events.empty()) {
          event = std::move(feed.events.front());
          feed.events.pop_front();
        } else if (feed.slot) {
          frame = std::move(feed.slot);
          // Moving out of an optional leaves it engaged, so without this reset the slot would
          // still look full and the next pass would take an emptied frame.
          feed.slot.reset();
          feed.changed.notify_all();
        }
      }
      if (event) {
        if (event->kind == FeedEventKind::Failed) return fail(event->error);
        // A window that closes mid-recording does not end it: the notice goes out once and the
        // loop runs on until a stop. Before the start is answered, or for a display, the same
        // event is an error.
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
        // The pixel buffer goes back to the capture side for reuse, under the feed's lock because
        // both threads touch the list. After a failed encode it is not returned, as the session is
        // ending.
        std::lock_guard g(s_->feed->lock);
        s_->feed->spare.push_back(std::move(*frame));
        continue;
      }
      // Runs only on passes without an event or frame, so the reported duration keeps growing
      // while nothing on the screen changes.
      if (start_answered()) tick(recording_clock_now());
    }
  }

  // A folder made read-only or removed under the recording fails it at once (within a second), while
  // what was recorded can still be finalised, instead of at the stop.
  std::optional<ModuleError> watch_output_folder() {
    const auto now = std::chrono::steady_clock::now();
    // The time starts at the clock's epoch, so the first pass checks at once and later ones at
    // most once a second.
    if (now < next_folder_check_) return std::nullopt;
    next_folder_check_ = now + std::chrono::seconds(1);
    std::error_code ec;
    // Looks at the directory entry itself without following a link, and the error_code overload
    // keeps a file system error from throwing out of the worker.
    if (!fs::exists(fs::symlink_status(s_->partial_path, ec))) {
      return ModuleError::capture_error(fmt::format("Cannot write the recording {}: its file {} was removed",
                                                    s_->output_path, s_->partial_path));
    }
    // An empty folder means the output path had no directory part, so the current directory is
    // tested.
    const std::string folder = s_->folder.empty() ? std::string(".") : s_->folder;
    if (auto writable = platform::folder_writable(folder); !writable) {
      return ModuleError::capture_error(
          fmt::format("Cannot write the recording {}: the folder {} is not writable: {}", s_->output_path,
                      folder, writable.error()));
    }
    return std::nullopt;
  }

  // The flag is set under the lock before the wake, so the capture thread finds the request when
  // it looks.
  void request_regrab() {
    std::lock_guard g(s_->feed->lock);
    s_->feed->regrab = true;
    s_->feed->capture->wake();
  }

  // The timeline sees the time even during a pause, but the published duration stays put until the
  // recording resumes.
  void tick(std::int64_t now) {
    s_->timeline.observe(now);
    if (!paused_) set_recorder_duration(*a_.state, a_.generation, duration());
  }

  // Places a frame on the timeline, scales it when recording a window, writes it, and on the first
  // success starts the clocks and answers the start. An error in that first round, even from a
  // track's synchronize, reaches fail() with the start unanswered, so the frame already written is
  // discarded with the session.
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
      // The scaled picture is tightly packed at four bytes a pixel, so a 1920 pixel wide output
      // has rows of 7680 bytes whatever the stride of the captured frame.
      stride = std::size_t{s_->geometry.width} * 4;
    } else if (frame.width < s_->geometry.width || frame.height < s_->geometry.height) {
      return std::unexpected(ModuleError::capture_error("Captured display size changed during recording"));
    }
    if (auto written = s_->writer->write_frame(pixels, stride, d.presentation); !written) {
      return std::unexpected(ModuleError::capture_error(
          fmt::format("Cannot write the recording {}: {}", s_->output_path, written.error())));
    }
    // Marked only after the write succeeded, so the timeline never counts a frame the file lacks.
    s_->timeline.mark_written(d.presentation);
    if (start_answered()) {
      set_recorder_duration(*a_.state, a_.generation, duration());
      return {};
    }
    // The first encoded frame fixes the clock's origin for every track.
    const std::int64_t before = recording_clock_now();
    const std::uint64_t wall = wall_clock_now();
    const std::int64_t after = recording_clock_now();
    // The wall clock is read between two readings of the recording clock and paired with their
    // midpoint, which halves the worst error if the thread is held up in between. Readings of 1000
    // and 1040 give 1020.
    anchor_ = SyncAnchor{wall, 0, before + (after - before) / 2};
    for (auto& track : s_->tracks) RETURN_IF_ERROR(track->synchronize(*anchor_));
    if (s_->input) s_->input->tracker->synchronize(anchor_->monotonic, wall);
    {
      std::lock_guard g(s_->audio_timeline->lock);
      if (!s_->audio_timeline->start) s_->audio_timeline->start = frame.time;
    }
    set_recorder_duration(*a_.state, a_.generation, duration());
    // State, duration and anchor are all in place before the start is answered, so a caller that
    // acts on the answer at once finds a running recording.
    set_recorder_status(*a_.state, a_.generation, RecorderStateKind::Recording, duration());
    send_start(RecorderStatus{RecorderStateKind::Recording, duration(), s_->warning});
    return {};
  }

  // Scales the window's picture into the output frame, centred, black around it.
  const std::uint8_t* fit_window(const CapturedFrame& frame) {
    const std::uint32_t ow = s_->geometry.width, oh = s_->geometry.height;
    RectF r = aspect_fit_rect(static_cast<std::int32_t>(frame.width), static_cast<std::int32_t>(frame.height),
                              ow, oh);
    // Each offset is clamped to the output and each size to what is left beyond the offset, so
    // rounding cannot push the target past the buffer. An 800x600 window in a 1920x1080 output
    // scales by 1.8 to 1440x1080 at x 240, and its rows begin 960 bytes in.
    auto x0 = static_cast<std::uint32_t>(std::clamp(std::lround(r.x), 0L, long(ow)));
    auto y0 = static_cast<std::uint32_t>(std::clamp(std::lround(r.y), 0L, long(oh)));
    auto w = static_cast<std::uint32_t>(std::clamp(std::lround(r.width), 0L, long(ow - x0)));
    auto h = static_cast<std::uint32_t>(std::clamp(std::lround(r.height), 0L, long(oh - y0)));
    // A very thin window can round to no pixels at all, for example a scaled height of 0.4. The
    // caller turns the null into an error that ends the recording.
    if (w == 0 || h == 0) return nullptr;
    std::vector<std::uint8_t>& out = s_->fitted;
    // The whole frame is repainted each time, because the window may have changed shape and the
    // old picture would otherwise show in the borders. The buffer must already have the output's
    // size; nothing here grows it.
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

  // The tracks are paused first, and a failure there leaves the timeline, the audio and the paused
  // flag as they were.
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

  // Mirrors the pause: tracks first, then the timeline, audio and input tracker, all with one
  // reading of the clock.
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
        // The end is never earlier than the beginning: a pause opened at 500 and resumed at 480 is
        // stored as 500 to 500, an empty stretch rather than a negative one.
        s_->audio_timeline->closed_pauses.emplace_back(*open, std::max(now, *open));
        s_->audio_timeline->open_pause.reset();
      }
    }
    if (s_->input) s_->input->tracker->resume(now);
    // A screen that changed during the pause and then went still would give no new frame, so one
    // is asked for. Frames are judged on this same thread, so it is placed after the paused flag
    // is cleared below.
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

  // With a track present this only switches it. Otherwise enabling starts a new camera, and
  // disabling succeeds with nothing to do. The new track joins the session last, so a failure in
  // any step leaves the session without a camera and the recording going on.
  std::expected<void, ModuleError> set_camera(bool enabled) {
    if (!s_->tracks.empty()) return s_->tracks.front()->set_enabled(enabled);
    if (!enabled) return {};
    if (!anchor_)
      return std::unexpected(ModuleError::invalid_state("Camera cannot start before the first screen frame"));
    // A late camera starts hidden and is shown at once, so its visible stretch begins now.
    ASSIGN_OR_RETURN(auto camera,
                     start_camera_track(s_->track_options, s_->folder, CameraVisibility::Hidden));
    SyncAnchor anchor = *anchor_;
    // The late track shares the first frame's origin but has missed the earlier pauses, so their
    // total is handed over with the anchor.
    anchor.paused_time = s_->timeline.paused_so_far();
    RETURN_IF_ERROR(camera->synchronize(anchor));
    RETURN_IF_ERROR(camera->set_enabled(true));
    // A camera switched on during a pause must be paused too, since the next resume is applied to
    // every track.
    if (paused_) RETURN_IF_ERROR(camera->pause());
    s_->tracks.push_back(std::move(camera));
    return {};
  }

  // The result is read only when there is no error, so finish_recording must supply one or the
  // other. The session is gone and the state reset before the reply.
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
    // Copied because the path is needed for the notice after the session that holds it is
    // destroyed.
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
  std::chrono::steady_clock::time_point next_journal_;
  bool paused_ = false;
  // Set once, by the first encoded frame; until then a camera cannot be added, as it would have no
  // origin to align to.
  std::optional<SyncAnchor> anchor_;
};

}  // namespace

// Passes on only what the camera needs from the start's options. Any failure to start is returned
// unchanged and leaves the caller with no track.
std::expected<std::unique_ptr<RecordingTrack>, ModuleError> start_camera_track(
    const RecordingOptions& options, const std::string& folder, CameraVisibility visibility) {
  CameraRecordingOptions camera{folder, options.camera_device_id, options.camera_device_name,
                                options.frame_rate, visibility == CameraVisibility::Shown};
  ASSIGN_OR_RETURN(auto recorder,
                   CameraRecorder::start(camera, platform::make_camera_backend(), options.post_ui));
  return std::unique_ptr<RecordingTrack>(std::move(recorder));
}

// Gives an empty list when the camera is not asked for, which is a success; a camera that was
// asked for but cannot start makes the whole call fail.
std::expected<std::vector<std::unique_ptr<RecordingTrack>>, ModuleError> recording_tracks_for(
    const RecordingOptions& options, const std::string& folder) {
  std::vector<std::unique_ptr<RecordingTrack>> tracks;
  if (options.camera_enabled) {
    ASSIGN_OR_RETURN(auto camera, start_camera_track(options, folder, CameraVisibility::Shown));
    tracks.push_back(std::move(camera));
  }
  return tracks;
}

// Blocks until the recording has ended, so it needs a thread of its own. The reply and command
// channels in the arguments live as long as the worker does.
void run_recorder_worker(RecorderWorkerArgs args) {
  Worker worker(std::move(args));
  worker.run();
}

}  // namespace kestrova
