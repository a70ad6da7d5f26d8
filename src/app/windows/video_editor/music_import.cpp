/*
 * Brings an audio file into a project and describes it as a timeline track. `store_music_file`
 * checks the folder and the source, has `free_music_name` find an unused name, copies the file,
 * decodes the copy to measure it and then notes it in the retention record. `new_music_track`
 * turns the resulting `StoredMusic` into a track, with an id built from the stored name by
 * `music_track_base_id`. The name search and the copy are separate steps, so they run in a loop
 * that starts over when the name has been taken in between.
 */
#include "app/windows/video_editor/music_import.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include <QChar>

#include "app/video/music_retention.h"
#include "app/video/project/project_folder.h"
#include "common/text/code_points.h"
#include "common/text/utf8.h"
#include "platform/fs/exclusive_file.h"
#include "platform/fs/file_status.h"
#include "platform/fs/input_file.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using platform::FileKind;
using platform::IoErrorKind;
using platform::LinkMode;

// The first candidate of "song.mp3", "song (1).mp3", ... that nothing in `music` holds and no retention
// record notes (a removed song may still be played by another editor of the project).
std::expected<std::string, std::string> free_music_name(const fs::path& music, const fs::path& name) {
  const std::string stem = name.has_stem() ? name.stem().string() : "audio";
  const std::string extension = name.has_extension() ? name.extension().string() : "";
  for (unsigned k = 1;; ++k) {
    // The first round tries the name unchanged and the second, with k = 2, tries "song (1).mp3".
    const std::string candidate = k == 1 ? name.string() : fmt::format("{} ({}){}", stem, k - 1, extension);
    // With links not followed, a link whose target is gone still counts as taken.
    auto status = platform::file_status(music / candidate, LinkMode::NoFollow);
    if (status) continue;
    // Only "not found" means free; another error ends the search, since it would likely repeat for
    // each candidate.
    if (status.error().kind != IoErrorKind::NotFound)
      return std::unexpected(fmt::format("could not choose a music filename: {}", status.error().message));
    auto retained = music_name_retained(music, candidate);
    if (!retained)
      return std::unexpected(fmt::format("could not choose a music filename: {}", retained.error().message));
    if (!*retained) return candidate;
  }
}

}  // namespace

std::expected<StoredMusic, std::string> store_music_file(const fs::path& project, const fs::path& chosen,
                                                         const MusicDecoder& decode) {
  const std::optional<fs::path> music = music_folder_path(project);
  if (!music) return std::unexpected("this recording has no project folder");
  if (auto created = platform::create_folders(*music); !created)
    return std::unexpected(fmt::format("could not create the music folder: {}", created.error().message));
  // Checked again without following links, so a link in place of the folder is refused.
  auto folder = platform::file_status(*music, LinkMode::NoFollow);
  if (!folder || folder->kind != FileKind::Directory)
    return std::unexpected("the music folder is not a directory");
  const fs::path name = chosen.filename();
  if (name.empty() || !is_valid_utf8(name.native())) return std::unexpected("the file has no name");
  // Opened once before anything is written; a pipe or a device is refused rather than read forever.
  if (auto readable = platform::InputFile::open_regular(chosen); !readable)
    return std::unexpected(fmt::format("could not open the file: {}", readable.error().message));

  // Another writer may take the chosen name between the search and the create: search again.
  for (;;) {
    auto stored_name = free_music_name(*music, name);
    if (!stored_name) return std::unexpected(stored_name.error());
    const fs::path destination = *music / *stored_name;
    auto copied = platform::copy_to_new_file(chosen, destination);
    if (!copied && copied.error().kind == IoErrorKind::AlreadyExists) continue;
    if (!copied) {
      // The copy names the step that failed first in its message.
      const bool create = copied.error().message.starts_with("create ");
      return std::unexpected(
          fmt::format("could not {} the file: {}", create ? "create" : "copy", copied.error().message));
    }
    const std::optional<std::vector<std::int16_t>> samples = decode ? decode(destination) : std::nullopt;
    // Two samples make one stereo frame: 480000 samples are 240000 frames, or 5 seconds.
    const double duration = samples ? static_cast<double>(samples->size()) / 2 / 48000.0 : 0;
    // Covers a missing decoder, a failed decode and a file without samples; the copy is removed so
    // that its name is free again.
    if (!(duration > 0)) {
      (void)platform::remove_file(destination);
      return std::unexpected("Could not determine audio duration");
    }
    // Noted only after the length is known, so a rejected copy leaves no record.
    if (const std::optional<fs::path> project_folder = find_project_folder(project)) {
      if (auto noted = record_retained_music(*project_folder, *stored_name); !noted)
        fmt::print(stderr, "[video-editor] could not record imported music: {}\n", noted.error().message);
    }
    return StoredMusic{.file_name = std::move(*stored_name), .duration = duration};
  }
}

std::string music_track_base_id(std::string_view file_name) {
  std::string id = "music-";
  for (const char32_t c : decode_utf8_lossy(file_name)) {
    if (c < 0x80) {
      const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      id.push_back(keep ? static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) : '-');
    } else if (QChar::isLetterOrNumber(c)) {
      // Letters and digits beyond ASCII are kept as they are, without lowering.
      append_utf8(id, c);
    } else {
      id.push_back('-');
    }
  }
  return id;
}

MusicTrack new_music_track(const std::vector<MusicTrack>& tracks, const StoredMusic& stored, double start) {
  const std::string base = music_track_base_id(stored.file_name);
  // Group keys count too, because the new id also becomes the group id, and a clash would join the
  // track to another's group.
  const auto taken = [&](const std::string& id) {
    return std::ranges::any_of(tracks,
                               [&](const MusicTrack& t) { return t.id == id || t.group_key() == id; });
  };
  std::string id = base;
  // If "music-song-mp3" is taken, "music-song-mp3-1" is tried next.
  for (unsigned n = 1; taken(id); ++n) id = fmt::format("{}-{}", base, n);
  const fs::path name(stored.file_name);
  MusicTrack track;
  track.id = id;
  track.group_id = id;
  track.name = name.has_stem() ? name.stem().string() : stored.file_name;
  track.source = "music";
  track.file_name = stored.file_name;
  track.volume = 0.8;
  track.enabled = true;
  track.start_time = start;
  // The full length fits because the speed starts at 1: a 5 second file placed at 2 ends at 7.
  track.end_time = start + stored.duration;
  track.original_duration = stored.duration;
  track.speed = 1;
  return track;
}

}  // namespace kestrova
