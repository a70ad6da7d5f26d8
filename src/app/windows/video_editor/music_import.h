#pragma once
// Adding an audio file to a recording as music: the copy in the project's "music" folder under a name no
// file and no retention record uses, its length from a full decode, and the new track with an id no track
// uses.
//
// `store_music_file` blocks on the disk and the decode: run it off the main thread. The rest is pure.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/video/project/editor_state.h"

namespace kestrova {

// 48 kHz interleaved 16-bit stereo, or none when the file does not decode.
using MusicDecoder = std::function<std::optional<std::vector<std::int16_t>>(const std::filesystem::path&)>;

struct StoredMusic {
  std::string file_name;  // inside the project's "music" folder
  double duration = 0;    // seconds
};

// Copies `chosen` into the music folder of `project` ("song.mp3", else "song (1).mp3", "song (2).mp3", ...)
// and measures it. Every failure is the message the user sees; a copy that does not decode is removed.
// The retention record of the stored name is written (its failure only logged).
[[nodiscard]] std::expected<StoredMusic, std::string> store_music_file(const std::filesystem::path& project,
                                                                       const std::filesystem::path& chosen,
                                                                       const MusicDecoder& decode);

// "music-" and the name with each character that is not a letter or digit as "-" and A-Z lowered:
// "Song (1).mp3" → "music-song--1--mp3".
[[nodiscard]] std::string music_track_base_id(std::string_view file_name);

// The track for `stored` starting at `start`, with an id (and group id) that no id or group key of `tracks`
// uses: the base, else the base with "-1", "-2", ...
[[nodiscard]] MusicTrack new_music_track(const std::vector<MusicTrack>& tracks, const StoredMusic& stored,
                                         double start);

}  // namespace kestrova
