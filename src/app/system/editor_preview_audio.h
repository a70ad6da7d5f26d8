#pragma once
// The video editor's live sound: `prepare_preview_audio` decodes and places the edit's sources (on a
// background worker, with a cache of decoded files kept by the window), and `EditorPreviewAudio` installs
// a finished result as players on one output stream of the audio module and keeps them in step with the
// playhead. Decoding and mixing run in the media module, the output is the audio module's: the window
// maps neither FFmpeg nor PulseAudio until it plays sound.
//
// Thread: `prepare_preview_audio` any thread, with its own copies; `EditorPreviewAudio` its window's
// thread only.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/video/audio_sources.h"
#include "app/video/export_audio.h"
#include "platform/audio/audio_playback.h"
#include "platform/media/preview_audio.h"

namespace kestrova {

using DecodedAudioCache = std::map<std::filesystem::path, std::shared_ptr<const std::vector<std::int16_t>>>;

struct PreviewAudioClip {
  AudioSourceKind kind = AudioSourceKind::Music;
  std::string music_id;  // a music clip's track id
  bool own_track = false;
  platform::PreviewClip clip;
};

// The key-click settings, present only while key sounds are on.
struct KeyboardSoundSettings {
  std::vector<Segment> segments;
  std::string sound_type;
  double duration = 0;  // output seconds
};

struct PreviewAudioResult {
  std::vector<PreviewAudioClip> clips;
  std::uint64_t generation = 0;
  DecodedAudioCache cache;  // handed back for the next run
};

// Decodes each source once (a file already in `cache` is not decoded again), slices it at its trims,
// stretches it to its speed and places it; appends the click track when `keys` is given and the
// recording has key events. Files that do not decode are left out.
[[nodiscard]] PreviewAudioResult prepare_preview_audio(const std::vector<PlayableSource>& sources,
                                                       const std::optional<KeyboardSoundSettings>& keys,
                                                       const std::filesystem::path& recording,
                                                       DecodedAudioCache cache, std::uint64_t generation,
                                                       const AudioTools& tools);

class EditorPreviewAudio {
 public:
  using OutputOpener = std::function<std::expected<std::unique_ptr<platform::AudioPlayback>, std::string>()>;
  using MixerStarter = std::function<std::expected<std::unique_ptr<platform::PreviewAudio>, std::string>(
      std::unique_ptr<platform::AudioPlayback>)>;
  // The defaults open the audio module's 48 kHz stereo output and the media module's mixer.
  EditorPreviewAudio();
  EditorPreviewAudio(OutputOpener open_output, MixerStarter start_mixer);

  // Installs a finished result unless `generation` (the window's latest request) is newer: then it is
  // dropped and false is returned. With no output device the window stays silent and says so once:
  // "[preview-audio] no audio device: {}".
  bool apply(PreviewAudioResult result, std::uint64_t generation, const VideoEditorState& state, bool playing,
             double audio_time);
  void play();
  void pause();
  void seek(double seconds);
  // Every player at its source's volume (limited to 0 .. 4).
  void sync_volumes(const VideoEditorState& state);
  [[nodiscard]] bool has_output() const { return mixer_ != nullptr; }
  // The decoded files kept for the next `prepare_preview_audio`.
  [[nodiscard]] DecodedAudioCache take_cache() { return std::move(cache_); }

 private:
  OutputOpener open_output_;
  MixerStarter start_mixer_;
  std::unique_ptr<platform::PreviewAudio> mixer_;  // none until a result with clips, or without a device
  std::vector<PreviewAudioClip> clips_;
  DecodedAudioCache cache_;
  bool warned_ = false;
};

}  // namespace kestrova
