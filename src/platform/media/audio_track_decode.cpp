// The decoding half of audio_track.h, apart from its arithmetic: only this file maps FFmpeg.

#include "platform/media/audio_file_decoder.h"
#include "platform/media/audio_track.h"
#include "platform/thread/joinable_thread.h"

namespace kestrova::platform {

std::optional<std::vector<std::int16_t>> spawn_audio_decoder(const std::filesystem::path& path) {
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) return std::nullopt;
  std::optional<std::vector<std::int16_t>> pcm;
  // Waited for at once: the decode has its own thread so a fault in it never reaches the caller's state.
  auto thread = start_joinable_thread("audio-decoder", [&] {
    if (auto decoded = decode_audio_pcm48(path)) pcm = std::move(*decoded);
  });
  if (!thread) return std::nullopt;
  thread->join();
  return pcm;
}

}  // namespace kestrova::platform
