#pragma once
// The recording's input-event files, "cursor.json" and "keys.json", and the journal that carries their
// events to the disk while the recording runs, so that a recording killed before its stop keeps them.
//
// Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "common/json/json.h"

namespace kestrova {

struct TrackFiles {
  Json cursor;
  std::optional<Json> keys;  // only with keyboard recording
};

// Beside the recording while it runs. Its first line: {"recordingArea", "startTime", "keyboard"}; then one
// line per event, {"cursor": event} or {"key": event}, with the event as the files hold it. Removed by the
// stop, which writes the files themselves.
inline constexpr std::string_view kInputJournalName = ".input.kestrova-journal";

// Both files from their parts (`key_events` only with keyboard recording): the one shape a stop and a
// recovery write. `duration` in seconds.
[[nodiscard]] TrackFiles assemble_track_files(Json area, Json pointer_events, std::optional<Json> key_events,
                                              const std::string& start_time, double duration);

// The files of a journal for a recording of `duration` seconds; none when it has no first line (the clock
// was never synchronised). A last line without its end (cut by the kill) is left out.
[[nodiscard]] std::optional<TrackFiles> track_files_from_journal(std::string_view journal, double duration);

}  // namespace kestrova
