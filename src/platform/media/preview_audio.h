#pragma once
// The editor's live sound: one player per placed clip, all mixed on a "preview-audio" thread into one
// output stream. Every player starts at sample 0 of the audio timeline with its own lead-in of silence,
// so one seek time and one play signal keep them in step with the picture.
//
// Thread: the controls are for one owner thread (the editor's UI thread); the mixing thread reads them
// under the players' lock for every 10 ms it mixes. Dropping the object stops and joins the thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/audio_playback.h"

namespace kestrova::platform {

// A clip: buffer[first, end) of interleaved 16-bit stereo at 48 kHz, heard after `lead_in` samples of
// silence from the start of the audio timeline.
struct PreviewClip {
  std::shared_ptr<const std::vector<std::int16_t>> buffer;
  std::size_t first = 0, end = 0;
  std::size_t lead_in = 0;
};

class PreviewAudio {
 public:
  virtual ~PreviewAudio() = default;

  // Replaces every player with one per clip, paused at 0, at volume 1.
  virtual void set_clips(std::vector<PreviewClip> clips) = 0;
  // Releases (or sets) the pause of every player.
  virtual void play() = 0;
  virtual void pause() = 0;
  // Moves every player to `seconds` of the audio timeline (negative: 0); past a clip's end it is silent.
  virtual void seek(double seconds) = 0;
  // One player's pause and volume (limited to 0 .. 4), for scrubbing and the sources' volumes.
  virtual void set_paused(std::size_t player, bool paused) = 0;
  virtual void set_volume(std::size_t player, double volume) = 0;
  // Samples mixed and handed to the output so far (tests wait on it).
  [[nodiscard]] virtual std::uint64_t samples_written() const = 0;
};

// Starts the mixing thread on `output` (48 kHz stereo float). The error names why the thread did not start.
[[nodiscard]] std::expected<std::unique_ptr<PreviewAudio>, std::string> start_preview_audio(
    std::unique_ptr<AudioPlayback> output);

}  // namespace kestrova::platform
