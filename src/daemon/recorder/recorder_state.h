#pragma once
// What the screen-recorder module and its recording worker share: the recorder's state behind one
// mutex, the commands the module sends, and the stop answer.
//
// Threads: the request thread (the module) writes the state in "start" and "stop" only; the worker
// writes it only through the three functions below, each of which does nothing unless the stored
// generation is the worker's own. The mutex is held for a few field updates, never while waiting.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/contract/requests.h"
#include "common/json/json.h"
#include "common/sync/channel.h"
#include "common/wire/wire.h"
#include "daemon/recorder/recording_plan.h"
#include "daemon/tracks/recording_tracks.h"

namespace kestrova {

enum class RecorderStateKind : std::uint8_t { Idle = 0, Recording = 1, Paused = 2 };
enum class RecorderPhase : std::uint8_t { Idle = 0, Starting = 1, Active = 2, Stopping = 3 };

// "idle", "recording", "paused".
[[nodiscard]] std::string_view recorder_state_name(RecorderStateKind state);

struct RecorderStatus {
  RecorderStateKind state = RecorderStateKind::Idle;
  double duration = 0;  // seconds
  // At the start only: what the recording goes without, said in the start answer ("warning"), such
  // as audio when no sound server runs. Empty when nothing is missing.
  std::string warning;
};

struct RecorderStopResult {
  std::string output_path;
  std::string cursor_path;
  std::optional<std::string> keys_path;
  std::optional<std::string> camera_path;
  std::optional<std::string> system_audio_path;
  std::optional<std::string> mic_audio_path;
  double duration = 0;
  // The screen recording was published but the camera's track was given up (the stop answers success).
  bool camera_track_missing = false;
  // The event's order: outputPath, cursorPath, keysPath, cameraPath, systemAudioPath, micAudioPath, duration.
  [[nodiscard]] Json to_json() const;
};

template <class T>
using ReplySender = ChannelSender<std::expected<T, ModuleError>>;
struct Done {};

struct RecorderCommand {
  struct Pause {
    ReplySender<RecorderStatus> reply;
  };
  struct Resume {
    ReplySender<RecorderStatus> reply;
  };
  struct SetMicrophone {
    ScreenRecorderMicrophoneRequest selection;
    ReplySender<Done> reply;
  };
  struct SetSystemAudio {
    bool enabled = false;
    ReplySender<Done> reply;
  };
  struct SetCamera {
    bool enabled = false;
    ReplySender<Done> reply;
  };
  struct Stop {
    ReplySender<RecorderStopResult> reply;
  };
  std::variant<Pause, Resume, SetMicrophone, SetSystemAudio, SetCamera, Stop> command;
};

struct RecorderState {
  std::mutex lock;
  std::optional<ChannelSender<RecorderCommand>> command_sender;  // guarded by lock; the current worker's
  double duration = 0;                                           // guarded by lock
  RecorderStateKind state = RecorderStateKind::Idle;             // guarded by lock
  std::uint64_t generation = 0;                                  // guarded by lock
  RecorderPhase phase = RecorderPhase::Idle;                     // guarded by lock
  int stops_unanswered = 0;               // guarded by lock: stops asked for whose answer is not written yet
  std::condition_variable stop_answered;  // with lock: stops_unanswered went down
};
using SharedRecorderState = std::shared_ptr<RecorderState>;

// Worker side; each is a no-op when `generation` is not the stored one.
void set_recorder_status(RecorderState& s, std::uint64_t generation, RecorderStateKind state,
                         double duration);
void set_recorder_duration(RecorderState& s, std::uint64_t generation, double duration);
void reset_recorder_state(RecorderState& s, std::uint64_t generation);

// Makes the tracks a start asks for besides the screen video (audio, camera), in that order, for the
// project folder; their error ends the set-up. Runs on the worker.
using TrackFactory = std::function<std::expected<std::vector<std::unique_ptr<RecordingTrack>>, ModuleError>(
    const RecordingOptions& options, const std::string& folder)>;

// Everything one recording worker is started with.
struct RecorderWorkerArgs {
  RecordingOptions options;
  SharedRecorderState state;
  std::uint64_t generation = 0;
  ChannelReceiver<RecorderCommand> commands;
  std::optional<ChannelSender<std::expected<RecorderStatus, ModuleError>>> start;
  std::optional<ChannelSender<ModuleError>> notice;
  std::shared_ptr<std::atomic<bool>> start_abandoned;
  TrackFactory make_tracks;  // none: the daemon's own (`recording_tracks_for`)
};

}  // namespace kestrova
