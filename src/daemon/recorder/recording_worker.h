#pragma once
// The recording worker: one per recording, on its own thread. It sets the recording up (target, capture,
// H.264 writer, input tracking), runs the loop that serves the module's commands, watches the tracks'
// health, paces and encodes the captured frames, and at stop finalises every track and publishes the
// files at once. An error after the first frame finalises and publishes what was recorded, then sends
// the notice. The worker owns every object of the session; only the capture and input threads feed it.

#include "daemon/recorder/recorder_state.h"

namespace kestrova {

void run_recorder_worker(RecorderWorkerArgs args);

// The daemon's tracks for a start besides the screen and its audio: the camera when the start asks for
// it, through the camera back end this program was linked with.
[[nodiscard]] std::expected<std::vector<std::unique_ptr<RecordingTrack>>, ModuleError> recording_tracks_for(
    const RecordingOptions& options, const std::string& folder);

enum class CameraVisibility { Shown, Hidden };
// Starts the camera track and waits for its first frame; `options.frame_rate` is the recording's.
[[nodiscard]] std::expected<std::unique_ptr<RecordingTrack>, ModuleError> start_camera_track(
    const RecordingOptions& options, const std::string& folder, CameraVisibility visibility);

}  // namespace kestrova
