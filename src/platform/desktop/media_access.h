#pragma once
// Whether the system lets this user use a camera or a microphone. Linux keeps no consent store: a denial
// is the device refusing us (no access to the camera's device nodes, the sound server refusing the
// connection). Blocking but short; any thread.

#include <cstdint>
#include <expected>
#include <string>

namespace kestrova::platform {

enum class MediaAccess : std::uint8_t { Granted, Denied };

// Denied when V4L2 device nodes exist and every one refuses this user; granted otherwise (no camera is
// not a denial). The error is the system's text when /dev cannot be read.
[[nodiscard]] std::expected<MediaAccess, std::string> camera_access();
// Denied when the sound server refuses us access; the error is the library's text for other failures. The
// application calls it through the audio module (platform/audio/audio_module.h).
[[nodiscard]] std::expected<MediaAccess, std::string> microphone_access();

}  // namespace kestrova::platform
