#pragma once
// Recordings an earlier run left under their staging names (it ended without a stop) are made whole at
// the next start. The copying needs FFmpeg, which the application never maps: a child of this executable
// does it ("--recover-recordings {folder}"), and the application reads what it reports and tells the user
// once where the recordings are.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/video/project/project_folder.h"

namespace kestrova {

class AppTrace;
class HistoryStore;
class Notifier;
class SettingsStore;

// Whether `folder` or a "*.kestrova" folder directly inside it holds a staging name of a recording.
[[nodiscard]] bool has_partial_recordings(const std::filesystem::path& folder);

// One recording made whole: its project folder (the file itself outside one) and its length, the longest
// of its files (the screen video, its sound tracks, its camera).
struct RecoveredRecording {
  std::filesystem::path path;
  double seconds = 0;
  bool operator==(const RecoveredRecording&) const = default;
};

// What the child reported, one JSON line per partial file.
struct RecoveredRecordings {
  std::vector<std::filesystem::path> published;  // every file
  std::vector<RecoveredRecording> recordings;    // the recordings they belong to, each once
  std::vector<std::string> problems;             // "{partial}: {why}" for each left where it was
};
[[nodiscard]] RecoveredRecordings read_recovery_report(const std::string& lines);

// The one notice about them, e.g. "2 recordings that ended unexpectedly were saved in /x. ..."; empty when
// there is nothing to say.
[[nodiscard]] std::string recovery_notice(const RecoveredRecordings& recovered,
                                          const std::filesystem::path& folder);

// Start-up: on a background thread, when the recordings folder holds partial recordings, runs
// `executable --recover-recordings {folder}`, logs each outcome ("[recording] ..."), gives each recovered
// project a history entry as a stop would (when the history is on, `history` is given and no entry has
// that folder yet), shows the notice "Recordings recovered" on the main thread and traces "startup
// recordings-recovered {count of recordings}". Any thread.
void recover_left_recordings_in_background(const SettingsStore& settings, const AppTrace& trace,
                                           std::shared_ptr<Notifier> notifier,
                                           std::shared_ptr<HistoryStore> history);

}  // namespace kestrova
