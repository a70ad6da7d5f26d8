/*
 * Turns the sound of an edit into rows and then into sources to decode. build_audio_rows makes a
 * template row for the system and microphone tracks, expands each along the segments and appends
 * the music tracks; build_audio_sources leaves out disabled rows and finds a file for each of the
 * others. The sources carry no volume: source_volume reads it from the state by kind and track id.
 */
#include "app/video/audio_sources.h"

#include <fmt/format.h>
#include <algorithm>
#include <system_error>

#include "app/video/timeline_map.h"

namespace kestrova {
namespace {

AudioTrackRow own_track(AudioSourceKind kind, const ProjectAudioSources& audio, const AudioStyle& style) {
  AudioTrackRow row;
  row.kind = kind;
  MusicTrack& t = row.track;
  if (kind == AudioSourceKind::System) {
    t.id = t.group_id = "system-audio";
    t.source = "system";
    t.name = audio.system_audio_in_video ? "Audio" : "System Audio";
    t.volume = style.system_audio_volume;
    t.enabled = style.system_audio_enabled;
  } else {
    t.id = t.group_id = "mic-audio";
    t.source = "mic";
    t.name = "Microphone";
    t.volume = style.mic_audio_volume;
    t.enabled = style.mic_audio_enabled;
  }
  return row;
}

// symlink_status looks at the path itself, so a link to a directory gives false, and so does a
// path that cannot be read.
bool is_directory_itself(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::directory;
}

}  // namespace

void expand_track_by_segments(const AudioTrackRow& templ, const std::vector<Segment>& segments,
                              double duration, std::vector<AudioTrackRow>& rows) {
  AudioTrackRow row = templ;
  MusicTrack& t = row.track;
  // The rows made from one template share its id as their group, even where each gets an id of its
  // own below.
  t.group_id = templ.track.id;
  t.file_name.clear();
  t.original_duration = duration;
  if (segments.empty()) {
    t.start_time = 0;
    t.end_time = duration;
    t.trim_start = 0;
    t.trim_end = 0;
    t.speed = 1;
    rows.push_back(row);
    return;
  }
  const auto table = segment_time_map(segments);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& entry = table[i];
    // A speed of zero or less counts as 1, so the division below cannot give an infinite or
    // negative length because of it.
    const double speed = entry.speed <= 0 ? 1.0 : entry.speed;
    const double length = (entry.source_end - entry.source_start) / speed;
    // Written as a negation so that a NaN length is skipped too. A skipped entry still uses up its
    // index, so the ids can have gaps.
    if (!(length > 0)) continue;
    t.id = fmt::format("{}-{}", templ.track.id, i);
    // An entry over source 4 to 10 at speed 2, placed at output 3 in a recording of 20 s, has
    // length 3: it plays from 3 to 6 with trim_start 4 and trim_end 10.
    t.start_time = entry.output_start;
    t.end_time = entry.output_start + length;
    t.trim_start = entry.source_start;
    t.trim_end = duration - entry.source_end;
    t.speed = speed;
    rows.push_back(row);
  }
}

std::vector<AudioTrackRow> build_audio_rows(const ProjectAudioSources& audio, const VideoEditorState& state,
                                            double source_duration) {
  double duration = source_duration;
  // Holds for NaN as well. The furthest segment end then stands in for the duration; without
  // segments it stays 0 and no own rows are made.
  if (!(duration > 0)) {
    duration = 0;
    for (const auto& s : state.segments) duration = std::max(duration, s.original_end);
  }
  std::vector<AudioTrackRow> rows;
  if (duration > 0) {
    if (audio.system_audio)
      expand_track_by_segments(own_track(AudioSourceKind::System, audio, state.audio_style), state.segments,
                               duration, rows);
    if (audio.microphone)
      expand_track_by_segments(own_track(AudioSourceKind::Mic, audio, state.audio_style), state.segments,
                               duration, rows);
  }
  // Music tracks of source "system" or "mic" replace the generated rows of their kind.
  std::erase_if(rows, [&](const AudioTrackRow& row) {
    // Only the source is compared, so a disabled music track replaces the generated rows too. This
    // has to run before the music tracks are appended, or they would match themselves and be
    // erased.
    return std::ranges::any_of(state.music_tracks,
                               [&](const MusicTrack& m) { return m.source == row.track.source; });
  });
  for (const auto& track : state.music_tracks) rows.push_back({track, AudioSourceKind::Music});
  return rows;
}

std::vector<PlayableSource> build_audio_sources(const ProjectAudioSources& audio,
                                                const VideoEditorState& state, double source_duration) {
  std::vector<PlayableSource> sources;
  for (const auto& row : build_audio_rows(audio, state, source_duration)) {
    const MusicTrack& t = row.track;
    if (!t.enabled) continue;
    std::optional<std::filesystem::path> file;
    // The source picks the file, not the row's kind: a music track of source "mic" plays the
    // microphone recording while its kind stays Music.
    if (t.source == "system") {
      file = audio.system_audio;
    } else if (t.source == "mic") {
      file = audio.microphone;
    } else if (audio.music_folder) {
      file = music_file_path(*audio.music_folder, t.file_name);
    }
    if (!file) continue;
    sources.push_back({*file, t.id, row.kind, t.start_time, t.end_time, t.original_duration, t.trim_start,
                       t.trim_end, t.speed, t.source != "music"});
  }
  return sources;
}

std::optional<std::filesystem::path> music_file_path(const std::filesystem::path& folder,
                                                     std::string_view file_name) {
  const std::filesystem::path name(file_name);
  // A name with a folder part, such as "a/b.mp3", differs from its own filename() and is refused.
  // "." and ".." equal theirs, so they need tests of their own.
  if (file_name.empty() || name != name.filename() || file_name == "." || file_name == ".." ||
      file_name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  if (!is_directory_itself(folder)) return std::nullopt;
  const auto file = folder / name;
  std::error_code error;
  if (std::filesystem::symlink_status(file, error).type() != std::filesystem::file_type::regular)
    return std::nullopt;
  return file;
}

double source_volume(AudioSourceKind kind, std::string_view music_id, const VideoEditorState& state) {
  const AudioStyle& style = state.audio_style;
  // A NaN volume fails the comparison and gives 0.
  const auto on = [](bool enabled, double volume) { return enabled && volume > 0 ? volume : 0.0; };
  switch (kind) {
    case AudioSourceKind::System:
      return on(style.system_audio_enabled, style.system_audio_volume);
    case AudioSourceKind::Mic:
      return on(style.mic_audio_enabled, style.mic_audio_volume);
    case AudioSourceKind::Keyboard:
      return on(style.keyboard_sound_enabled, style.keyboard_sound_volume);
    case AudioSourceKind::Music:
      break;
  }
  for (const auto& track : state.music_tracks) {
    // The first track with the id decides, even when it is off.
    if (track.id == music_id) return on(track.enabled, track.volume);
  }
  return 0;
}

}  // namespace kestrova
