#pragma once
// The sound of an edit as rows: the recording's own system and microphone tracks, expanded to follow the
// segments, and the state's music tracks, all shaped like `MusicTrack`; and the playable sources made of
// them (file, timing) that the export mix and the preview audio decode and place.
// Pure apart from file-status checks; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/video/project/editor_state.h"
#include "app/video/project/project_audio.h"

namespace kestrova {

enum class AudioSourceKind : std::uint8_t { System, Mic, Keyboard, Music };

struct AudioTrackRow {
  MusicTrack track;
  AudioSourceKind kind = AudioSourceKind::Music;
};

struct PlayableSource {
  std::filesystem::path path;
  std::string id;  // the row's id
  AudioSourceKind kind = AudioSourceKind::Music;
  double start_time = 0, end_time = 0;  // output seconds
  double original_duration = 0, trim_start = 0, trim_end = 0;
  double speed = 1;
  bool own_track = false;  // the recording's own system or microphone sound
};

// Appends the rows of the recording's own track `templ` (its id, name, source, volume and enabled flag) to
// `rows`: one row over [0, duration] without segments, else one per segment of non-zero output length,
// with the id "{templ id}-{segment index}".
void expand_track_by_segments(const AudioTrackRow& templ, const std::vector<Segment>& segments,
                              double duration, std::vector<AudioTrackRow>& rows);

// Every row of the edit: the generated system and microphone rows (only with a duration; replaced by music
// tracks of source "system" or "mic"), then the state's music tracks.
[[nodiscard]] std::vector<AudioTrackRow> build_audio_rows(const ProjectAudioSources& audio,
                                                          const VideoEditorState& state,
                                                          double source_duration);

// The enabled rows whose file is found, as playable sources.
[[nodiscard]] std::vector<PlayableSource> build_audio_sources(const ProjectAudioSources& audio,
                                                              const VideoEditorState& state,
                                                              double source_duration);

// The music file `file_name` inside `folder`: nothing when the name is not a bare file name, or the
// folder or the file is not a real folder or regular file (a link is not followed out).
[[nodiscard]] std::optional<std::filesystem::path> music_file_path(const std::filesystem::path& folder,
                                                                   std::string_view file_name);

// The volume of a source in the state's audio style (music: the track with `music_id`), not below 0, and
// 0 when the source is off or the track is unknown.
[[nodiscard]] double source_volume(AudioSourceKind kind, std::string_view music_id,
                                   const VideoEditorState& state);

}  // namespace kestrova
