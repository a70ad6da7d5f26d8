/*
 * Forwards the listing and opening of sound sources to a module loaded at first use, so this side
 * calls PulseAudio only through a table of function pointers.
 */
#include "platform/audio/pulse_audio.h"
#include "platform/process/shared_module.h"

namespace kestrova::platform {
namespace {

std::string load_error(const std::string& why) {
  return "cannot load the sound module: " + why;
}

}  // namespace

std::expected<const PulseFunctions*, std::string> pulse_functions() {
  // A function-local static is initialized once even with several threads calling; a failure is
  // kept as well, so loading is not tried again.
  static const auto loaded = module_table<PulseFunctions>("kestrova-pulse.so", "kestrova_pulse_functions");
  return loaded;
}

std::expected<AudioSources, std::string> list_audio_sources() {
  auto pulse = pulse_functions();
  if (!pulse) return std::unexpected(load_error(pulse.error()));
  return (*pulse)->list_sources();
}

std::expected<std::unique_ptr<AudioCaptureStream>, std::string> AudioCaptureStream::open(
    const std::string& source) {
  auto pulse = pulse_functions();
  if (!pulse) return std::unexpected(load_error(pulse.error()));
  return (*pulse)->open_capture_stream(source);
}

std::uint32_t audio_sample_bytes(AudioSampleType type) {
  switch (type) {
    case AudioSampleType::U8:
      return 1;
    case AudioSampleType::S16:
      return 2;
    case AudioSampleType::S24:
      return 3;
    // S32 and Float32 both take four bytes.
    default:
      return 4;
  }
}

}  // namespace kestrova::platform
