/*
 * Builds the sound of the editor's preview and keeps it in step with the picture.
 * `prepare_preview_audio` works on its arguments alone: it decodes, stretches and places the
 * clips. `apply` then installs the result if its generation is still current, opening the output
 * when needed. From there on the transport methods steer the mixer through shared state:
 * `playing_`, the anchor that estimates the current position, and `clips_`, whose indices must
 * match the mixer's.
 */
#include "app/system/editor_preview_audio.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/video/keyboard_track.h"
#include "app/video/project/project_folder.h"
#include "platform/audio/audio_module.h"
#include "platform/media/audio_track.h"
#include "platform/media/media_module.h"

namespace kestrova {

PreviewMixKey preview_mix_key(const VideoEditorState& state) {
  PreviewMixKey key{.source_duration = state.source_duration,
                    .segments = state.segments,
                    .music_tracks = state.music_tracks,
                    .keyboard_sound_type = state.audio_style.keyboard_sound_type,
                    .system = state.audio_style.system_audio_enabled,
                    .mic = state.audio_style.mic_audio_enabled,
                    .keyboard = state.audio_style.keyboard_sound_enabled};
  // Volumes are blanked so that moving a music slider leaves the key unchanged; `sync_volumes`
  // sets them on the running mixer without a new mix.
  for (auto& track : key.music_tracks) track.volume = 0;
  return key;
}

// The cache comes in by value and goes back inside the result, grown by what was decoded here, so
// no lock is needed around it.
PreviewAudioResult prepare_preview_audio(const std::vector<PlayableSource>& sources,
                                         const std::optional<KeyboardSoundSettings>& keys,
                                         const std::filesystem::path& recording, DecodedAudioCache cache,
                                         std::uint64_t generation, const AudioTools& tools) {
  PreviewAudioResult result;
  result.generation = generation;
  for (const auto& source : sources) {
    auto cached = cache.find(source.path);
    if (cached == cache.end()) {
      auto decoded = tools.decode(source.path);
      // A source that does not decode is left out while the others still play. It is not cached
      // either, so the next run tries it again.
      if (!decoded) continue;
      cached =
          cache.emplace(source.path, std::make_shared<const std::vector<std::int16_t>>(std::move(*decoded)))
              .first;
    }
    std::shared_ptr<const std::vector<std::int16_t>> buffer = cached->second;
    const platform::TrackTiming timing{source.start_time, source.end_time, source.original_duration,
                                       source.trim_start, source.trim_end, source.speed};
    auto [first, end] = platform::clip_source_range(timing, buffer->size());
    // Only the used range is stretched, and the new buffer starts at the clip's first sample,
    // hence the indices restart at 0. The cache keeps the unstretched samples, so another speed
    // needs no new decode.
    if (std::abs(source.speed - 1) > std::numeric_limits<double>::epsilon()) {
      buffer = std::make_shared<const std::vector<std::int16_t>>(
          tools.stretch(std::span<const std::int16_t>(buffer->data() + first, end - first), source.speed));
      first = 0;
      end = buffer->size();
    }
    // The length passed is the one after stretching, so the placement works with the samples that
    // really exist.
    const auto [position, count] = platform::clip_placement(source.start_time, source.end_time, end - first);
    result.clips.push_back({source.kind,
                            source.kind == AudioSourceKind::Music ? source.id : std::string(),
                            source.own_track,
                            {buffer, first, first + count, position}});
  }
  if (keys && tools.click_sample) {
    if (auto events = load_keyboard_data(recording)) {
      ClickSamples samples;
      // Samples are numbered from 1 and slots from 0; a sample without a path leaves its slot at
      // the default.
      for (int n = 1; n <= 4; ++n) {
        if (auto path = tools.click_sample(keys->sound_type, n)) samples[n - 1] = tools.decode(*path);
      }
      if (auto track = render_keyboard_track(events->events, keys->segments, samples, keys->duration)) {
        auto buffer = std::make_shared<const std::vector<std::int16_t>>(std::move(*track));
        // The key clicks are rendered into a single track for the whole duration, so it is placed
        // at 0 with its full length.
        result.clips.push_back({AudioSourceKind::Keyboard, {}, false, {buffer, 0, buffer->size(), 0}});
      }
    }
  }
  result.cache = std::move(cache);
  return result;
}

// These defaults only store how to open a 48 kHz stereo output and start the mixer; neither runs
// until `apply` first has clips to play.
EditorPreviewAudio::EditorPreviewAudio()
    : EditorPreviewAudio(
          []() -> std::expected<std::unique_ptr<platform::AudioPlayback>, std::string> {
            auto audio = platform::audio_functions();
            if (!audio) return std::unexpected(audio.error());
            return (*audio)->open_audio_playback(48'000, 2, "Kestrova editor preview");
          },
          [](std::unique_ptr<platform::AudioPlayback> output)
              -> std::expected<std::unique_ptr<platform::PreviewAudio>, std::string> {
            auto media = platform::media_functions();
            if (!media) return std::unexpected(media.error());
            return (*media)->start_preview_audio(std::move(output));
          }) {}

// An empty `now` falls back to the steady clock, which wall-clock changes cannot move; `follow`
// relies on that when it measures elapsed time.
EditorPreviewAudio::EditorPreviewAudio(OutputOpener open_output, MixerStarter start_mixer, Clock now)
    : open_output_(std::move(open_output)),
      start_mixer_(std::move(start_mixer)),
      now_(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })) {}

// False means only that the result was outdated, and then nothing has changed. A missing audio
// device still returns true, with `mix_valid_` false.
bool EditorPreviewAudio::apply(PreviewAudioResult result, std::uint64_t generation,
                               const VideoEditorState& state, bool playing, double audio_time) {
  if (result.generation != generation) return false;  // a newer request is on its way
  key_ = std::move(result.key);
  // Having nothing to play is a valid mix: the mixer is dropped, and a later result with clips
  // opens a new one.
  if (result.clips.empty()) {
    cache_ = std::move(result.cache);
    mix_valid_ = true;
    mixer_.reset();
    clips_.clear();
    playing_ = false;
    anchor_.reset();
    return true;
  }
  if (!mixer_) {
    auto output = open_output_();
    std::expected<std::unique_ptr<platform::PreviewAudio>, std::string> mixer =
        output ? start_mixer_(std::move(*output)) : std::unexpected(output.error());
    if (!mixer) {
      // `warned_` keeps the repeated attempts from logging the same failure each time.
      if (!warned_) fmt::print(stderr, "[preview-audio] no audio device: {}\n", mixer.error());
      warned_ = true;
      // The key is kept unconfirmed, so the next refresh tries the device again.
      mix_valid_ = false;
      clips_.clear();
      cache_.clear();
      return true;
    }
    mixer_ = std::move(*mixer);
  }
  cache_ = std::move(result.cache);
  mix_valid_ = true;
  clips_ = std::move(result.clips);
  std::vector<platform::PreviewClip> placed;
  for (const auto& c : clips_) placed.push_back(c.clip);
  // The clips are passed in the order of `clips_`, because volume and pause calls address them by
  // index. Volumes follow at once, before `play`, so playback starts at the right levels.
  mixer_->set_clips(std::move(placed));
  sync_volumes(state);
  if (playing) {
    seek(audio_time);
    play();
  } else {
    pause();
  }
  return true;
}

void EditorPreviewAudio::play() {
  if (!mixer_) return;
  playing_ = true;
  mixer_->play();
}
void EditorPreviewAudio::pause() {
  if (!mixer_) return;
  playing_ = false;
  anchor_.reset();
  mixer_->pause();
}
void EditorPreviewAudio::seek(double seconds) {
  if (!mixer_) return;
  // The anchor pairs a position with the moment it was set, so that `follow` can work out where
  // playback should be now. NaN and negative positions count as 0.
  anchor_.emplace(std::isnan(seconds) ? 0.0 : std::max(seconds, 0.0), now_());
  mixer_->seek(seconds);
}

void EditorPreviewAudio::follow(double audio_time, bool playing) {
  if (audio_time < 0 || !playing || !has_players()) {
    pause();
    return;
  }
  if (anchor_) {
    const double position = anchor_->first + std::chrono::duration<double>(now_() - anchor_->second).count();
    // With an anchor at 10.0 s set two seconds ago, the estimate is 12.0. An `audio_time` of 12.2
    // is left alone, while 12.5 causes a seek. The tolerance avoids a seek on each small
    // difference. After a pause or a scrub there is no anchor, so the next call seeks at once.
    if (std::abs(position - audio_time) <= 0.3) return;
  }
  seek(audio_time);
  play();
}

// Lets the clips marked `active` sound at the given position without entering playback. `playing_`
// is cleared so that `pause_marked` can silence them again, and the anchor so that `follow` seeks
// afresh.
bool EditorPreviewAudio::scrub(double audio_time) {
  if (!has_players() || std::ranges::none_of(clips_, &PreviewAudioClip::active)) return false;
  playing_ = false;
  anchor_.reset();
  mixer_->seek(audio_time);
  for (std::size_t i = 0; i < clips_.size(); ++i) {
    if (clips_[i].active) mixer_->set_paused(i, false);
  }
  return true;
}

void EditorPreviewAudio::pause_marked() {
  // During normal playback this must do nothing, or it would silence the active clips in the
  // middle of the mix.
  if (!mixer_ || playing_) return;
  for (std::size_t i = 0; i < clips_.size(); ++i) {
    if (clips_[i].active) mixer_->set_paused(i, true);
  }
}

// Cheap enough to call without a new mix: it only recomputes each clip's volume from the state,
// using its kind and music id.
void EditorPreviewAudio::sync_volumes(const VideoEditorState& state) {
  if (!mixer_) return;
  for (std::size_t i = 0; i < clips_.size(); ++i)
    mixer_->set_volume(i, source_volume(clips_[i].kind, clips_[i].music_id, state));
}

}  // namespace kestrova
