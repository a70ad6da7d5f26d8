/*
 * Gathers the audible parts of an edit as clips with an offset and a gain, then sums them into one
 * track. Each source is decoded, cut to its range, stretched if its speed is not 1 and placed on
 * the output; key clicks are rendered as one more clip. A source that fails to decode is skipped,
 * and with no clips the result is none.
 */
#include "app/video/export_audio.h"

#include <cmath>
#include <limits>

#include "app/video/audio_sources.h"
#include "app/video/keyboard_track.h"
#include "app/video/project/project_audio.h"
#include "app/video/project/project_folder.h"
#include "platform/media/audio_mix.h"
#include "platform/media/audio_track.h"

namespace kestrova {

std::optional<std::vector<std::int16_t>> mix_export_audio(const std::filesystem::path& project,
                                                          const VideoEditorState& state,
                                                          double source_duration, double timeline_length,
                                                          const AudioTools& tools) {
  struct Clip {
    std::vector<std::int16_t> samples;
    std::size_t offset = 0;
    double gain = 0;
  };
  std::vector<Clip> clips;
  for (const auto& source : build_audio_sources(locate_project_audio(project), state, source_duration)) {
    const double gain = source_volume(source.kind, source.id, state);
    if (gain <= 0) continue;  // a muted source is not even decoded
    auto samples = tools.decode(source.path);
    if (!samples) continue;
    const platform::TrackTiming timing{source.start_time, source.end_time, source.original_duration,
                                       source.trim_start, source.trim_end, source.speed};
    const auto [first, end] = platform::clip_source_range(timing, samples->size());
    std::span<const std::int16_t> piece(samples->data() + first, end - first);
    // Declared outside the branch because `piece` may point into it until the clip is copied
    // below.
    std::vector<std::int16_t> stretched;
    // A NaN speed counts as 1, so the samples are not stretched.
    const double speed = std::isnan(source.speed) ? 1.0 : source.speed;
    if (std::abs(speed - 1) > std::numeric_limits<double>::epsilon()) {
      stretched = tools.stretch(piece, speed);
      piece = stretched;
    }
    const auto [offset, count] = platform::clip_placement(source.start_time, source.end_time, piece.size());
    // Copied because `piece` views buffers that end with this iteration. `count` must not exceed
    // piece.size().
    clips.push_back({{piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(count)}, offset, gain});
  }

  const double click_gain = source_volume(AudioSourceKind::Keyboard, "", state);
  if (click_gain > 0 && tools.click_sample) {
    if (auto keys = load_keyboard_data(project)) {
      ClickSamples samples;
      for (int n = 1; n <= 4; ++n) {
        if (auto path = tools.click_sample(state.audio_style.keyboard_sound_type, n))
          samples[n - 1] = tools.decode(*path);
      }
      // The offset is 0 because the click track is rendered from the start of the timeline.
      if (auto track = render_keyboard_track(keys->events, state.segments, samples, timeline_length))
        clips.push_back({std::move(*track), 0, click_gain});
    }
  }
  if (clips.empty()) return std::nullopt;

  const double frames = timeline_length > 0 ? std::round(timeline_length * 48'000) : 0.0;
  // Two samples a frame: 2.5 s gives 120,000 frames and 240,000 samples. The bound keeps a huge or
  // infinite length from being converted to an integer it does not fit; a NaN length already
  // became 0 above.
  const std::size_t length = frames >= 1e12 ? std::size_t{0} : static_cast<std::size_t>(frames) * 2;
  std::vector<platform::PcmClip> placed;
  for (const auto& clip : clips) placed.push_back({clip.samples, clip.offset, clip.gain});
  auto mixed = platform::mix_pcm(placed, length);
  if (mixed.size() < 2) return std::nullopt;
  return mixed;
}

}  // namespace kestrova
