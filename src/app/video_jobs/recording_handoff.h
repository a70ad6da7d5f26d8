#pragma once
// A finished recording handed on once its toolbar has gone: its first project state, its history entry,
// then the video editor or the capture preview, whichever the settings ask for.
//
// Main thread only; the state and the history entry are written by a background job, whose notice and
// the editor's opening come back to the main thread.

#include <filesystem>

#include "app/history/history_store.h"

namespace kestrova {

struct AppContext;
struct VideoEditorState;

// The first project state of a new recording of `duration` seconds (not above 0: no clip).
[[nodiscard]] VideoEditorState first_editor_state(double duration, bool camera_flipped);

// The history entry of the recording in `folder` (its project folder), of `duration` seconds, made now.
[[nodiscard]] HistoryItem recording_history_item(const std::filesystem::path& folder, double duration);

// `folder`: the recording's project folder; `duration` in seconds.
void hand_off_recording(AppContext& context, std::filesystem::path folder, double duration);

}  // namespace kestrova
