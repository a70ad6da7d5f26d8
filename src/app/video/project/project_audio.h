#pragma once
// Where the sound of a recording comes from: the system-audio file, or else the screen video's own
// track; the microphone file; the project's music folder. Used by the editor's audio and the export mix.
//
// Any thread; reads file metadata only.

#include <filesystem>
#include <optional>

namespace kestrova {

struct ProjectAudioSources {
  std::optional<std::filesystem::path> system_audio;
  std::optional<std::filesystem::path> microphone;
  std::optional<std::filesystem::path> music_folder;
  bool system_audio_in_video = false;  // `system_audio` is the screen video, its sound the track
};

// For a recording or its project folder. A source counts when its path can be queried (links followed)
// and is not a folder; the music folder is given for a project folder whether it exists or not. Never
// fails: what is missing is absent.
[[nodiscard]] ProjectAudioSources locate_project_audio(const std::filesystem::path& recording);

}  // namespace kestrova
