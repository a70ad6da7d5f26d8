#pragma once
// Decoding and playing short sounds and asking the sound server about its sources need FFmpeg and
// PulseAudio, which the resident application maps only once it uses them: it reaches these functions
// through a module loaded at first use. The daemon and the tests call them directly.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/audio/audio_playback.h"
#include "platform/audio/decoded_audio.h"
#include "platform/desktop/media_access.h"

namespace kestrova::platform {

struct AudioFunctions {
  std::expected<DecodedAudio, std::string> (*decode_audio_file)(const std::filesystem::path& path);
  std::expected<std::unique_ptr<AudioPlayback>, std::string> (*open_audio_playback)(std::uint32_t rate,
                                                                                    std::uint32_t channels,
                                                                                    const std::string& name);
  std::expected<MediaAccess, std::string> (*microphone_access)();
};

// The module's functions, loaded on the first call (any thread). The error is the loader's text, the same
// on every later call.
[[nodiscard]] std::expected<const AudioFunctions*, std::string> audio_functions();

}  // namespace kestrova::platform
