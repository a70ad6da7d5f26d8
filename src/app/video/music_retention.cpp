/*
 * Deletes music files that a project's saved state no longer names, unless another live process
 * may be using them. An editor announces itself with a session file, a collection with a marker,
 * both in one sessions folder. Each writes its own file first and scans for the other's
 * afterwards, so whichever comes second sees the first; reversing that order would let both go
 * ahead. Only files noted by a record in the retention folder are candidates for deletion.
 * Whatever a scan cannot interpret counts against deleting, and files left by ended processes are
 * removed along the way.
 */
#include "app/video/music_retention.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/video/project/editor_state.h"
#include "app/video/project/project_folder.h"
#include "common/json/json.h"
#include "common/json/json_read.h"
#include "common/text/decimal.h"
#include "common/text/hex.h"
#include "common/text/utf8.h"
#include "platform/crypto/primitives.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/exclusive_file.h"
#include "platform/fs/file_status.h"
#include "platform/fs/read_regular_file.h"
#include "platform/process/executable_path.h"
#include "platform/process/process_alive.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using platform::FileKind;
using platform::IoErrorKind;
using platform::LinkMode;

constexpr std::string_view kSessionsFolder = ".kestrova-music-sessions";
constexpr std::string_view kRetentionFolder = ".kestrova-music-retention";
// This name carries no pid, so the scan reads one from the file's JSON body. It lacks the trailing
// dash and therefore does not match kMarkerPrefix, which is why both names are tested separately.
constexpr std::string_view kLegacyMarker = ".collecting";
constexpr std::string_view kMarkerPrefix = ".collecting-";
constexpr std::string_view kSessionPrefix = "session-";
constexpr std::string_view kSessionSuffix = ".json";
constexpr std::string_view kCleaningUp = "recording music is being cleaned up";

// Our records hold a pid or one file name; anything larger is not ours. Read without blocking, so a FIFO
// planted under a record's name is refused instead of stalling the scan.
constexpr std::uint64_t kRecordBytesLimit = 64 * 1024;

// One counter for session files and markers alike.
std::atomic<std::uint64_t> name_sequence{0};

// "{pid}-{nanos}-{seq}": nanoseconds of the system clock since 1970, 0 before it.
std::string creation_stamp() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // The pid leads because the scans recover it from the file name with leading_pid. The counter
  // keeps two names apart when the clock returns the same value twice, for example
  // 4711-1700000000000000000-0 and 4711-1700000000000000000-1.
  return fmt::format("{}-{}-{}", platform::current_process_id(), nanos < 0 ? 0 : nanos,
                     name_sequence.fetch_add(1));
}

MusicStoreError invalid_input(std::string_view message) {
  return MusicStoreError{MusicStoreErrorKind::InvalidInput, std::string(message)};
}

MusicStoreError from_io(platform::IoError error) {
  return MusicStoreError{MusicStoreErrorKind::FileSystem, std::move(error.message)};
}

bool is_link_or_folder(FileKind kind) {
  return kind == FileKind::Directory || kind == FileKind::Symlink;
}

// A folder that is not a link (the link's own metadata).
bool is_plain_directory(const fs::path& path) {
  auto status = platform::file_status(path, LinkMode::NoFollow);
  return status && status->kind == FileKind::Directory;
}

// `folder`/`name` when the name is one plain component, with what the path names itself (not followed).
struct MusicFile {
  fs::path path;
  // Kept even when it is an error, because a missing file is a valid result:
  // delete_unreferenced_music uses NotFound to drop a stale record.
  std::expected<platform::FileStatus, platform::IoError> status;
};

// For a music folder already known to be a plain folder or missing; nullopt for a name that is not one
// plain component or a path that is a link. A NUL would end the name early at the system call, naming
// another file.
std::optional<MusicFile> music_file_in(const fs::path& folder, std::string_view file_name) {
  // The explicit length 2 keeps the NUL in the search set; a view built from the bare literal
  // would end before it and search for the slash alone.
  if (file_name.empty() || file_name == "." || file_name == ".." ||
      file_name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return std::nullopt;
  }
  fs::path path = folder / fs::path(std::string(file_name));
  auto status = platform::file_status(path, LinkMode::NoFollow);
  if (status && status->kind == FileKind::Symlink) return std::nullopt;
  return MusicFile{std::move(path), std::move(status)};
}

// A record that is a JSON object holding `key` once, of type T; unknown keys are ignored.
template <class T>
std::optional<T> parse_record(std::string_view text, std::string_view key) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->value.is_object()) return std::nullopt;
  // Only a repeat of the wanted key at the top level refuses the record, since either value could
  // be meant: a pid given as 1 and then as 2 reads as nothing.
  for (const JsonDuplicate& duplicate : parsed->duplicates) {
    if (duplicate.object_path.empty() && duplicate.key == key) return std::nullopt;
  }
  auto value = json_read::required<T>(parsed->value, key);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Only a regular file under its own name: a link, a folder or a FIFO reads as nothing.
template <class T>
std::optional<T> read_record(const fs::path& path, std::string_view key) {
  auto text = platform::read_regular_file_no_follow(path, kRecordBytesLimit);
  if (!text) return std::nullopt;
  return parse_record<T>(*text, key);
}

std::optional<std::uint32_t> read_pid_record(const fs::path& path) {
  return read_record<std::uint32_t>(path, "pid");
}

std::string pid_record_text() {
  return fmt::format(R"({{"pid":{}}})", platform::current_process_id());
}

// Whether a collection shows in the sessions folder. A marker of a process that ended is deleted on the
// way; the legacy ".collecting" is only ever ignored.
std::expected<bool, platform::IoError> music_cleanup_in_progress(const fs::path& sessions) {
  const platform::FolderListing listing = platform::list_folder(sessions);
  for (const std::string& name : listing.names) {
    // Names that cannot be interpreted count as a running collection, which at worst refuses a
    // session; ignoring them could let a session start while files are being deleted.
    if (!is_valid_utf8(name)) return true;
    const bool legacy = name == kLegacyMarker;
    if (!legacy && !name.starts_with(kMarkerPrefix)) continue;
    std::optional<std::uint32_t> pid;
    if (!legacy) {
      pid = leading_pid(std::string_view(name).substr(kMarkerPrefix.size()));
      if (!pid) return true;
    }
    const fs::path path = sessions / name;
    auto status = platform::file_status(path, LinkMode::NoFollow);
    if (!status) {
      if (status.error().kind == IoErrorKind::NotFound) continue;  // another collector took it away
      return std::unexpected(std::move(status).error());
    }
    if (is_link_or_folder(status->kind)) return true;
    if (legacy) {
      pid = read_pid_record(path);
      if (!pid) return true;
    }
    if (platform::process_is_alive(*pid)) return true;
    if (legacy) continue;
    // NotFound means another process removed the same leftover first. Any other failure is
    // returned, and the callers then stop.
    if (auto removed = platform::remove_file(path);
        !removed && removed.error().kind != IoErrorKind::NotFound) {
      return std::unexpected(std::move(removed).error());
    }
  }
  // Checked after the loop, so a live marker among the names that were read still answers true. A
  // listing that broke off must not pass for an empty one.
  if (listing.error) return std::unexpected(*listing.error);
  return false;
}

// True when no other user of the music is alive; session files of processes that ended are deleted.
// Anything this scan does not understand counts as a user.
bool no_live_music_sessions(const fs::path& sessions, const std::optional<fs::path>& own_session) {
  const platform::FolderListing listing = platform::list_folder(sessions);
  for (const std::string& name : listing.names) {
    const fs::path path = sessions / name;
    // Path equality compares spelling, not the file on disk, so own_session has to be the path
    // built by register_music_session from the same spelling of the project folder.
    if (own_session && path == *own_session) continue;
    if (!is_valid_utf8(name)) return false;
    // Markers belong to collections, not sessions; the caller's own marker is among them when
    // collecting, so counting them would stop every collection.
    if (name == kLegacyMarker || name.starts_with(kMarkerPrefix)) continue;
    if (!name.starts_with(kSessionPrefix) || !name.ends_with(kSessionSuffix)) return false;
    auto status = platform::file_status(path, LinkMode::NoFollow);
    if (!status) {
      if (status.error().kind == IoErrorKind::NotFound) continue;
      return false;
    }
    if (is_link_or_folder(status->kind)) return false;
    // The prefix and suffix cannot overlap, as the prefix holds no dot, so the length never goes
    // below zero. session-4711-1700-0.json leaves 4711-1700-0.
    const std::string_view fields = std::string_view(name).substr(
        kSessionPrefix.size(), name.size() - kSessionPrefix.size() - kSessionSuffix.size());
    const std::optional<std::uint32_t> body_pid = read_pid_record(path);
    std::uint32_t pid = 0;
    // A dash means the name carries the pid, so an unreadable body is tolerated, while one naming
    // a different pid counts as a user. Without a dash the body is the only source and must be
    // readable.
    if (fields.find('-') != std::string_view::npos) {
      const std::optional<std::uint32_t> named = leading_pid(fields);
      if (!named || (body_pid && *body_pid != *named)) return false;
      pid = *named;
    } else {
      if (!body_pid) return false;
      pid = *body_pid;
    }
    if (platform::process_is_alive(pid)) return false;
    if (auto removed = platform::remove_file(path);
        !removed && removed.error().kind != IoErrorKind::NotFound) {
      return false;
    }
  }
  // A listing that broke off may have hidden a live session, so it answers false even when every
  // name that was read passed.
  return !listing.error;
}

// The collector's own marker, removed when the collection ends however it ends.
class CollectingMarker {
 public:
  static std::optional<CollectingMarker> create(const fs::path& sessions) {
    fs::path path = sessions / fmt::format("{}{}", kMarkerPrefix, creation_stamp());
    // The body stays empty because the scan takes the pid from a name of this form. If creation
    // fails there is no announcement, and the collection does not run.
    if (!platform::create_new_file_synced(path, "")) return std::nullopt;
    return CollectingMarker(std::move(path));
  }
  // Empties the source explicitly, since a moved-from path has an unspecified value. Otherwise the
  // destructor of the source could delete the marker while the new owner still relies on it.
  CollectingMarker(CollectingMarker&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  CollectingMarker& operator=(CollectingMarker&&) = delete;
  ~CollectingMarker() {
    // A failure is ignored: a later scan removes the leftover once this process has ended.
    if (!path_.empty()) (void)platform::remove_file(path_);
  }

 private:
  explicit CollectingMarker(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

bool is_object_member(const Json& state, std::string_view key) {
  auto it = state.find(key);
  return it != state.end() && it->is_object();
}

bool is_array_member(const Json& state, std::string_view key) {
  auto it = state.find(key);
  return it != state.end() && it->is_array();
}

bool is_string_member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string();
}

// The shape of a state this program saved (versions 1 and 2), its music file names resolving in
// `music_folder` (a plain folder). Anything else may be a newer program's state whose music this one
// cannot judge.
bool looks_like_saved_state(const Json& state, const fs::path& music_folder) {
  if (!state.is_object()) return false;
  auto version = state.find("version");
  if (version == state.end() || !version->is_number_integer() || version->get<std::int64_t>() < 1 ||
      version->get<std::int64_t>() > 2) {
    return false;
  }
  if (!is_string_member(state, "savedAt") || !is_array_member(state, "segments") ||
      !is_object_member(state, "cursorStyle") || !is_object_member(state, "cameraStyle") ||
      !is_object_member(state, "keyboardStyle") || !is_array_member(state, "zoomSegments") ||
      !is_object_member(state, "zoomSettings") || !is_object_member(state, "ui")) {
    return false;
  }
  auto tracks = state.find("musicTracks");
  if (tracks == state.end()) return true;
  if (!tracks->is_array()) return false;
  for (const Json& track : *tracks) {
    if (!track.is_object() || !is_string_member(track, "source")) return false;
    const auto& source = track.at("source").get_ref<const std::string&>();
    if (source == "mic" || source == "system") continue;
    if (source != "music" || !is_string_member(track, "fileName")) return false;
    // A missing file passes, as music_file_in reports its status as an error inside a valid
    // result. A name with a slash or one that is a link fails the whole state.
    if (!music_file_in(music_folder, track.at("fileName").get_ref<const std::string&>())) return false;
  }
  return true;
}

// The saved state when it reads as one this program wrote; a repeated key anywhere counts as doubtful.
std::optional<VideoEditorState> read_saved_state(const fs::path& project, const fs::path& music_folder) {
  auto text = platform::read_regular_file_no_follow(project / "state.json", kMaxProjectRecordBytes);
  if (!text) return std::nullopt;
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->duplicates.empty()) return std::nullopt;
  // Swapping with a temporary releases the text's memory before the typed state is built; clear()
  // would normally keep the capacity.
  std::string().swap(*text);
  if (!is_plain_directory(music_folder) || !looks_like_saved_state(parsed->value, music_folder)) {
    return std::nullopt;
  }
  auto state = deserialize_editor_state(parsed->value);
  if (!state) return std::nullopt;
  return std::move(*state);
}

// Deletes the noted files the state names under no name, with their records. Runs under the marker,
// after no live session was found.
void delete_unreferenced_music(const fs::path& project) {
  const fs::path music_folder = project / "music";
  const std::optional<VideoEditorState> state = read_saved_state(project, music_folder);
  if (!state) return;
  const fs::path retention = project / kRetentionFolder;
  if (!is_plain_directory(retention)) return;

  std::unordered_set<std::string> referenced;
  for (const MusicTrack& track : state->music_tracks) {
    if (track.source == "music") referenced.insert(track.file_name);
  }
  // Identities of the referenced files, read once at the first record that needs them.
  std::optional<std::vector<platform::FileIdentity>> referenced_identities;
  // A different name can still lead to a file in use, for instance a.mp3 recorded and A.mp3 in the
  // state on a volume that ignores case. Comparing identities catches that where the set of names
  // does not.
  auto referenced_under_another_name = [&](const platform::FileIdentity& identity) {
    if (!referenced_identities) {
      referenced_identities.emplace();
      for (const MusicTrack& track : state->music_tracks) {
        if (track.source != "music") continue;
        auto file = music_file_in(music_folder, track.file_name);
        if (file && file->status) referenced_identities->push_back(file->status->identity);
      }
    }
    return std::ranges::find(*referenced_identities, identity) != referenced_identities->end();
  };

  const platform::FolderListing listing = platform::list_folder(retention);
  // The listing's error is not consulted, because a record that was not listed only leaves a file
  // in place for a later collection.
  for (const std::string& record_name : listing.names) {
    const fs::path record = retention / record_name;
    const std::optional<std::string> file_name = read_record<std::string>(record, "fileName");
    // A record counts only under the hash of the name it holds, so a copied or renamed record
    // cannot cause a deletion.
    if (!file_name || record_name != json_file_name(*file_name)) continue;
    if (referenced.contains(*file_name)) continue;
    const std::optional<MusicFile> music_file = music_file_in(music_folder, *file_name);
    if (!music_file) continue;
    if (!music_file->status) {
      // The file is already gone, so its record is stale. On any other status error both stay,
      // since the file may still exist.
      if (music_file->status.error().kind == IoErrorKind::NotFound) (void)platform::remove_file(record);
      continue;
    }
    if (music_file->status->kind == FileKind::Directory) continue;
    if (referenced_under_another_name(music_file->status->identity)) continue;
    // The file goes before its record. If deleting it fails, the record remains and a later
    // collection tries again; in the reverse order the file would be left without a record and no
    // longer be a candidate.
    if (!platform::remove_file(music_file->path)) continue;
    (void)platform::remove_file(record);
  }
}

}  // namespace

std::string json_file_name(std::string_view file_name) {
  // A SHA-256 in hex is 64 characters, so every record name is 69 long whatever the length or
  // characters of the music name. The hash covers the exact bytes, so a.mp3 and A.mp3 get separate
  // records.
  return lower_hex(platform::sha256(platform::as_bytes(file_name))) + ".json";
}

std::optional<fs::path> resolve_music_file(const fs::path& music_folder, std::string_view file_name) {
  auto folder = platform::file_status(music_folder, LinkMode::NoFollow);
  // A missing folder is accepted, which lets a caller get the path before the folder exists; any
  // other failure leaves the kind unknown and gives nothing.
  if (!folder && folder.error().kind != IoErrorKind::NotFound) return std::nullopt;
  if (folder && folder->kind != FileKind::Directory) return std::nullopt;
  auto file = music_file_in(music_folder, file_name);
  if (!file) return std::nullopt;
  return std::move(file->path);
}

bool retention_has_records(const fs::path& project_folder) {
  const fs::path retention = project_folder / kRetentionFolder;
  return is_plain_directory(retention) && !platform::list_folder(retention).names.empty();
}

std::expected<MusicSession, MusicStoreError> register_music_session(const fs::path& project_folder) {
  auto project = platform::file_status(project_folder, LinkMode::Follow);
  if (!project) return std::unexpected(from_io(std::move(project).error()));
  if (project->kind != FileKind::Directory)
    return std::unexpected(invalid_input("invalid recording project folder"));

  const fs::path sessions = project_folder / kSessionsFolder;
  if (auto created = platform::create_folder(sessions);
      !created && created.error().kind != IoErrorKind::AlreadyExists) {
    return std::unexpected(from_io(std::move(created).error()));
  }
  auto folder = platform::file_status(sessions, LinkMode::NoFollow);
  if (!folder) return std::unexpected(from_io(std::move(folder).error()));
  if (folder->kind != FileKind::Directory)
    return std::unexpected(invalid_input("invalid music session folder"));

  auto busy = music_cleanup_in_progress(sessions);
  if (!busy) return std::unexpected(from_io(std::move(busy).error()));
  if (*busy)
    return std::unexpected(MusicStoreError{MusicStoreErrorKind::WouldBlock, std::string(kCleaningUp)});

  fs::path session_file = sessions / fmt::format("{}{}{}", kSessionPrefix, creation_stamp(), kSessionSuffix);
  if (auto written = platform::create_new_file_synced(session_file, pid_record_text()); !written) {
    return std::unexpected(from_io(std::move(written).error()));
  }
  // A collector that announced itself meanwhile may not have seen this file: look again.
  busy = music_cleanup_in_progress(sessions);
  // Suppose a marker appears after the first look. If it precedes this second look, the session
  // withdraws; if it follows, the collector's scan, which runs after its marker exists, finds the
  // session file. When both see each other, both give up and no music is deleted.
  if (!busy || *busy) {
    (void)platform::remove_file(session_file);
    if (!busy) return std::unexpected(from_io(std::move(busy).error()));
    return std::unexpected(MusicStoreError{MusicStoreErrorKind::WouldBlock, std::string(kCleaningUp)});
  }
  return MusicSession{project_folder, std::move(session_file)};
}

std::string music_session_refusal(const fs::path& project_folder, const MusicStoreError& error) {
  if (error.kind == MusicStoreErrorKind::WouldBlock)
    return fmt::format("The recording's music files are in use: {}", error.message);
  return fmt::format("The recording's folder {} cannot be used for editing: {}", project_folder.string(),
                     error.message);
}

void collect_unreferenced_music(const fs::path& project_folder, const std::optional<fs::path>& own_session) {
  const fs::path sessions = project_folder / kSessionsFolder;
  if (!is_plain_directory(sessions)) return;
  auto busy = music_cleanup_in_progress(sessions);
  if (!busy || *busy) return;
  if (!retention_has_records(project_folder)) {
    (void)no_live_music_sessions(sessions, own_session);  // only to prune sessions of ended processes
    return;
  }
  // The marker must exist before the session scan, or an editor could register unseen between the
  // scan and the deletion. As a local it lives until the function returns, so it covers the
  // deletion and is removed on the early return too.
  const std::optional<CollectingMarker> marker = CollectingMarker::create(sessions);
  if (!marker) return;
  if (!no_live_music_sessions(sessions, own_session)) return;
  delete_unreferenced_music(project_folder);
}

std::expected<bool, MusicStoreError> music_name_retained(const fs::path& music_folder,
                                                         std::string_view file_name) {
  // p/music leads to p/.kestrova-music-retention, while a bare music has no parent from which to
  // derive it and is refused.
  if (!music_folder.has_parent_path()) return std::unexpected(invalid_input("music folder has no parent"));
  const fs::path retention = music_folder.parent_path() / kRetentionFolder;
  auto folder = platform::file_status(retention, LinkMode::NoFollow);
  if (!folder) {
    if (folder.error().kind == IoErrorKind::NotFound) return false;
    return std::unexpected(from_io(std::move(folder).error()));
  }
  if (folder->kind != FileKind::Directory) return std::unexpected(invalid_input("invalid retention folder"));
  auto record = platform::file_status(retention / json_file_name(file_name), LinkMode::NoFollow);
  // The entry's mere presence counts, whatever its kind or content. Errors other than NotFound are
  // returned, so an unreadable folder is not mistaken for an unused name.
  if (record) return true;
  if (record.error().kind == IoErrorKind::NotFound) return false;
  return std::unexpected(from_io(std::move(record).error()));
}

std::expected<void, MusicStoreError> record_retained_music(const fs::path& project_folder,
                                                           std::string_view file_name) {
  const std::optional<fs::path> music_folder = music_folder_path(project_folder);
  if (!music_folder) return std::unexpected(invalid_input("not a recording project"));
  const std::optional<fs::path> music_file = resolve_music_file(*music_folder, file_name);
  if (!music_file) return std::unexpected(invalid_input("invalid music path"));
  // resolve_music_file accepts a missing file, so this status is what requires the music to exist
  // before it is noted.
  auto music_status = platform::file_status(*music_file, LinkMode::NoFollow);
  if (!music_status) return std::unexpected(from_io(std::move(music_status).error()));
  if (is_link_or_folder(music_status->kind)) return std::unexpected(invalid_input("not a music file"));

  if (!music_folder->has_parent_path()) return std::unexpected(invalid_input("music folder has no parent"));
  const fs::path retention = music_folder->parent_path() / kRetentionFolder;
  if (auto created = platform::create_folder(retention);
      !created && created.error().kind != IoErrorKind::AlreadyExists) {
    return std::unexpected(from_io(std::move(created).error()));
  }
  auto folder = platform::file_status(retention, LinkMode::NoFollow);
  if (!folder) return std::unexpected(from_io(std::move(folder).error()));
  if (folder->kind != FileKind::Directory) return std::unexpected(invalid_input("invalid retention folder"));

  Json candidate = Json::object();
  candidate["fileName"] = std::string(file_name);
  auto body = to_compact_json(candidate);
  if (!body) return std::unexpected(invalid_input("invalid music path"));
  const fs::path record = retention / json_file_name(file_name);
  if (auto status = platform::file_status(record, LinkMode::NoFollow)) {
    if (is_link_or_folder(status->kind))
      return std::unexpected(invalid_input("invalid music retention record"));
    // A record already naming this file makes the call succeed without a write, so it can be
    // repeated. One naming another file is refused, since overwriting it would lose that file's
    // note. A record that cannot be read falls through and is replaced.
    if (auto noted = read_record<std::string>(record, "fileName")) {
      if (*noted == file_name) return {};
      return std::unexpected(
          MusicStoreError{MusicStoreErrorKind::InvalidData, "music retention marker name collision"});
    }
  }
  if (auto written = platform::write_file_atomically(record, *body); !written) {
    return std::unexpected(from_io(std::move(written).error()));
  }
  return {};
}

}  // namespace kestrova
