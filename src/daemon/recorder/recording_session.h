#pragma once
// A recording's session: the capture thread's feed, the writer, the audio and the tracks, made at start
// and finished at stop. The recording worker owns the session and drives it from its own thread; the
// capture thread only fills the feed.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/display/recorder_passes.h"
#include "daemon/recorder/audio_recording.h"
#include "daemon/recorder/input_tracker.h"
#include "daemon/recorder/recorder_state.h"
#include "daemon/tracks/recording_publish.h"
#include "daemon/tracks/recording_timeline.h"
#include "platform/io/fd.h"
#include "platform/media/h264_file_writer.h"
#include "platform/x11/recording_capture.h"

namespace kestrova::recorder_session {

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
  // The input events as they come (`kInputJournalName` in the folder); not valid when it could not be
  // made, and the recording goes on without it.
  platform::UniqueFd input_journal;
  std::string input_journal_path;
  std::shared_ptr<AudioTimeline> audio_timeline = std::make_shared<AudioTimeline>();
  std::unique_ptr<AudioRecordingController> audio;
  std::vector<std::unique_ptr<RecordingTrack>> tracks;  // the camera
  RecordingOptions track_options;                       // the start's, at the recording's frame rate
  std::optional<FitPass> fit;
  std::vector<std::uint8_t> fitted;  // the output frame of a window recording

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();
};

// Checks the target and the folder, starts the writer, the input tracker, the audio, the tracks and the
// capture thread. An error leaves nothing running.
[[nodiscard]] std::expected<std::unique_ptr<Session>, ModuleError> prepare_recording_session(
    const RecordingOptions& options, const TrackFactory& make_tracks);

// Appends the input events recorded since the last call to the journal. Recording worker.
void journal_input_events(Session& s);

// ---- The stop path ----

struct StopOutcome {
  std::optional<RecorderStopResult> result;
  std::optional<ModuleError> error;  // the first, in the order tracker, audio, camera, video
  bool video_published = false;      // the screen video is at the output path (also after an error)
  std::string unpublished;  // why publishing failed, naming where the files lie; empty when it worked
};

// Stops the feed, finalises every track and publishes the files at once.
StopOutcome finish_recording(Session& s, const PublishFiles& files = {});

}  // namespace kestrova::recorder_session
