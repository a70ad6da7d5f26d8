#pragma once
// A recording's audio tracks: the system audio (the default output's monitor) and the microphone, each
// captured by its own worker thread, placed on the recording clock and encoded to AAC in "system.m4a"
// or "mic.m4a" beside the video. The controller lives on the recording worker's thread; each source's
// worker talks to it over channels only. The microphone rules (selection, format check) also serve the
// microphone level test.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/wire/wire.h"
#include "daemon/recorder/audio_placement.h"
#include "daemon/tracks/recording_publish.h"
#include "daemon/tracks/recording_tracks.h"
#include "platform/audio/pulse_audio.h"

namespace kestrova {

enum class AudioSourceKind : std::uint8_t { SystemAudio, Microphone };

[[nodiscard]] std::string_view audio_source_label(AudioSourceKind kind);  // "system audio", "microphone"

struct AudioDeviceSelection {
  bool enabled = false;
  std::optional<std::string> device_id;
  std::optional<std::string> device_name;
};

// Full Unicode lower case (not per-character towlower).
[[nodiscard]] std::string unicode_lower(std::string_view text);

// The source to record: system audio is the default output's monitor; a microphone is chosen by id,
// then by name (an equal name wins over the first containing one), then the default source when it is
// not a monitor. CONFIGURATION_ERROR when nothing fits.
[[nodiscard]] std::expected<std::string, ModuleError> select_audio_source(
    AudioSourceKind kind, const std::optional<std::string>& device_id,
    const std::optional<std::string>& device_name, const platform::AudioSources& sources);

// The stream's format as a device describes it, then checked.
[[nodiscard]] MixFormat mix_format_of(const platform::AudioStreamFormat& format);

// The selected source, opened and started, with its checked format.
struct AudioCaptureDevice {
  std::unique_ptr<platform::AudioCaptureStream> stream;
  CaptureFormat format;
};
[[nodiscard]] std::expected<AudioCaptureDevice, ModuleError> open_audio_capture_device(
    AudioSourceKind kind, const AudioDeviceSelection& selection);

class AudioSourceHandle;

// One per recording. Errors of a source cost only that source's file.
class AudioRecordingController {
 public:
  AudioRecordingController(std::string folder, std::shared_ptr<AudioTimeline> timeline);
  ~AudioRecordingController();  // drops the system source, then the microphone (their files deleted)
  AudioRecordingController(const AudioRecordingController&) = delete;
  AudioRecordingController& operator=(const AudioRecordingController&) = delete;

  std::expected<void, ModuleError> set_microphone_source(const AudioDeviceSelection& selection);
  std::expected<void, ModuleError> set_system_audio_source(bool enabled);
  // Without waiting: the first error of the system audio, then of the microphone.
  [[nodiscard]] std::optional<ModuleError> check_health();

  struct Finished {
    std::optional<std::expected<RecordingAsset, ModuleError>> system_audio;  // none: never started
    std::optional<std::expected<RecordingAsset, ModuleError>> microphone;
  };
  // Sends finish to both sources, then waits for each.
  Finished finish(double duration);

 private:
  std::string folder_;
  std::shared_ptr<AudioTimeline> timeline_;
  std::unique_ptr<AudioSourceHandle> system_;
  std::unique_ptr<AudioSourceHandle> microphone_;
};

}  // namespace kestrova
