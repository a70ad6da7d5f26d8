/*
 * Asks the path rules for each candidate file and checks on disk which of them exist, letting the
 * screen video stand in when there is no separate system-audio file.
 */
#include "app/video/project/project_audio.h"

#include "app/video/project/project_folder.h"
#include "platform/fs/file_status.h"

namespace kestrova {
namespace {

bool is_existing_file(const std::filesystem::path& path) {
  // A failed query counts as no file.
  auto status = platform::file_status(path, platform::LinkMode::Follow);
  return status && status->kind != platform::FileKind::Directory;
}

}  // namespace

ProjectAudioSources locate_project_audio(const std::filesystem::path& recording) {
  ProjectAudioSources sources;
  // For demo.mov on its own this tries demo.system.m4a, then demo.mov. The flag is set only
  // together with the video path, so the two always agree.
  if (std::filesystem::path system = system_audio_path(recording); is_existing_file(system)) {
    sources.system_audio = std::move(system);
  } else if (std::filesystem::path video = screen_video_path(recording); is_existing_file(video)) {
    sources.system_audio = std::move(video);
    sources.system_audio_in_video = true;
  }
  if (std::filesystem::path mic = mic_audio_path(recording); is_existing_file(mic)) {
    sources.microphone = std::move(mic);
  }
  sources.music_folder = music_folder_path(recording);
  return sources;
}

}  // namespace kestrova
