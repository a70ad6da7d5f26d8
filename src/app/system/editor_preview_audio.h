#pragma once
// The video editor's live sound: `prepare_preview_audio` decodes and places the edit's sources (on a
// background worker, with a cache of decoded files kept by the window), and `EditorPreviewAudio` installs
// a finished result as players on one output stream of the audio module and keeps them in step with the
// playhead. Decoding and mixing run in the media module, the output is the audio module's: the window
// maps neither FFmpeg nor PulseAudio until it plays sound.
//
// Thread: `prepare_preview_audio` any thread, with its own copies; `EditorPreviewAudio` its window's
// thread only.

#include <chrono>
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
  bool active = true;  // sounds in a scrub snippet
};

// The key-click settings, present only while key sounds are on.
struct KeyboardSoundSettings {
  std::vector<Segment> segments;
  std::string sound_type;
  double duration = 0;  // output seconds
};

// What the prepared sound depends on. Volumes are left out: they are set on the players as they are, so
// dragging a volume never prepares the sound again.
struct PreviewMixKey {
  std::optional<double> source_duration;
  std::vector<Segment> segments;
  std::vector<MusicTrack> music_tracks;  // volumes zeroed
  std::string keyboard_sound_type;
  bool system = false, mic = false, keyboard = false;
  bool operator==(const PreviewMixKey&) const = default;
};
[[nodiscard]] PreviewMixKey preview_mix_key(const VideoEditorState& state);

struct PreviewAudioResult {
  std::vector<PreviewAudioClip> clips;
  std::uint64_t generation = 0;
  DecodedAudioCache cache;  // handed back for the next run
  PreviewMixKey key;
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
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The defaults open the audio module's 48 kHz stereo output and the media module's mixer.
  EditorPreviewAudio();
  EditorPreviewAudio(OutputOpener open_output, MixerStarter start_mixer, Clock now = {});

  // Installs a finished result unless `generation` (the window's latest request) is newer: then it is
  // dropped and false is returned. With no output device the window stays silent and says so once:
  // "[preview-audio] no audio device: {}".
  bool apply(PreviewAudioResult result, std::uint64_t generation, const VideoEditorState& state, bool playing,
             double audio_time);
  void play();
  // Also clears the clock anchor: the next `follow` seeks.
  void pause();
  // Every player to `seconds` of the audio timeline (negative: 0), anchored to now.
  void seek(double seconds);
  // Keeps the sound with the picture while playing: `audio_time` is the playhead less the first-frame
  // card. Silent on the card, when paused or without players; re-seeks only when the players drifted more
  // than 0.3 s from it, since every seek drops what the server holds.
  void follow(double audio_time, bool playing);
  // A scrub snippet: the active players from `audio_time`, unanchored; false when none can sound.
  bool scrub(double audio_time);
  // Ends a snippet: pauses the active players unless playback runs.
  void pause_marked();
  // Every player at its source's volume (limited to 0 .. 4).
  void sync_volumes(const VideoEditorState& state);
  [[nodiscard]] bool has_output() const { return mixer_ != nullptr; }
  [[nodiscard]] bool has_players() const { return mixer_ != nullptr && !clips_.empty(); }
  // Whether `key` is the sound already installed (or being refused for want of a device).
  [[nodiscard]] bool mix_is(const PreviewMixKey& key) const { return mix_valid_ && key_ == key; }
  // The decoded files kept for the next `prepare_preview_audio` (shared, so a copy is cheap).
  [[nodiscard]] const DecodedAudioCache& cache() const { return cache_; }
  [[nodiscard]] DecodedAudioCache take_cache() { return std::move(cache_); }
  // A file written anew under a name decoded before is decoded again.
  void forget_decoded(const std::filesystem::path& file) { cache_.erase(file); }

 private:
  OutputOpener open_output_;
  MixerStarter start_mixer_;
  std::unique_ptr<platform::PreviewAudio> mixer_;  // none until a result with clips, or without a device
  std::vector<PreviewAudioClip> clips_;
  DecodedAudioCache cache_;
  PreviewMixKey key_;
  bool mix_valid_ = false;
  Clock now_;
  bool playing_ = false;
  // Where the players were sent and when: their position now is the first plus the time since.
  std::optional<std::pair<double, std::chrono::steady_clock::time_point>> anchor_;
  bool warned_ = false;
};

}  // namespace kestrova
