#pragma once
// The music retention store of a recording project folder P: music taken off the timeline is not deleted
// at once but noted, and a later collection deletes it once no process uses P's music any more and the
// saved "state.json" no longer names it. Several processes may share P; they coordinate through files
// in it only:
//
//   P/".kestrova-music-sessions"/"session-{pid}-{nanos}-{seq}.json"  a user of the music, {"pid":N}
//   P/".kestrova-music-sessions"/".collecting-{pid}-{nanos}-{seq}"   a collection running, empty
//   P/".kestrova-music-sessions"/".collecting"                       the same with {"pid":N}; honoured,
//                                                                     never written
//   P/".kestrova-music-retention"/"{sha256 hex of the name}.json"    a noted file, {"fileName":"..."}
//
// A session announces itself before it looks for a collection, a collection before it looks for
// sessions, so the two never overlap; files are created new (never over another) and fsynced before
// the check that follows them. Files of processes that ended are pruned by their pid. Linux reuses pids
// quickly, so a stale file may look alive: that only holds a deletion back.
//
// Any thread; blocking file work. The one shared state is the process-wide sequence counter (atomic),
// so names this process makes never repeat.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

enum class MusicStoreErrorKind : std::uint8_t {
  InvalidInput,  // a folder, path or file check failed
  WouldBlock,    // "recording music is being cleaned up"
  InvalidData,   // "music retention marker name collision"
  FileSystem,    // the file system's own failure; its text is the message
};

struct MusicStoreError {
  MusicStoreErrorKind kind = MusicStoreErrorKind::FileSystem;
  std::string message;
};

// A process's registration as a user of P's music. Dropping it frees nothing on disk: the holder deletes
// `session_file` when it lets go (or leaves it, to keep collections away until the process has ended).
struct MusicSession {
  std::filesystem::path project_folder;
  std::filesystem::path session_file;
};

// Announces this process as a user of P's music. Refused while a collection runs (WouldBlock), when P is
// not a folder ("invalid recording project folder") or its sessions folder is not a plain folder
// ("invalid music session folder"); file-system failures pass through.
[[nodiscard]] std::expected<MusicSession, MusicStoreError> register_music_session(
    const std::filesystem::path& project_folder);

// Why a project cannot be edited when `register_music_session` refused it, as a sentence: "The
// recording's music files are in use: ..." only while a collection runs; otherwise the folder and the
// file system's reason (a read-only folder or disk says so).
[[nodiscard]] std::string music_session_refusal(const std::filesystem::path& project_folder,
                                                const MusicStoreError& error);

// One collection, unless something forbids it: a collection marker of a live process (this one
// included), or a session of a live process other than `own_session`. Deletes every noted music file
// that the saved state names under no name (hard links count), with its record; a record whose file is
// gone goes alone. Never reports: whatever looks doubtful (an unreadable entry, a foreign name, a state
// that does not read as a saved editor state) leaves files in place.
void collect_unreferenced_music(const std::filesystem::path& project_folder,
                                const std::optional<std::filesystem::path>& own_session);

// Notes "music"/`file_name` of P as retained; a second call with the same name writes nothing. The
// record is written atomically.
[[nodiscard]] std::expected<void, MusicStoreError> record_retained_music(
    const std::filesystem::path& project_folder, std::string_view file_name);

// Whether a retention record notes `file_name` for the project whose music folder is `music_folder`. A
// missing retention folder or record is false; a music folder without a parent ("music folder has no
// parent") or a retention folder that is not a plain folder ("invalid retention folder") is an error.
[[nodiscard]] std::expected<bool, MusicStoreError> music_name_retained(
    const std::filesystem::path& music_folder, std::string_view file_name);

// The record's name for a music file name: the SHA-256 of its bytes in lower-case hex, then ".json".
[[nodiscard]] std::string json_file_name(std::string_view file_name);

// `music_folder`/`file_name` when the name is one plain component (not empty, ".", ".." and without "/"
// or NUL), the folder is a plain folder or missing, and the path is not a link; nullopt otherwise.
[[nodiscard]] std::optional<std::filesystem::path> resolve_music_file(
    const std::filesystem::path& music_folder, std::string_view file_name);

// Whether P's retention folder is a plain folder with at least one readable entry.
[[nodiscard]] bool retention_has_records(const std::filesystem::path& project_folder);

}  // namespace kestrova
