#pragma once
// Copying a media file's streams into a new file without decoding: a recording cut off mid-way (its
// fragments readable, its index not where players look first) made an ordinary file again. The daemon's
// side only: the application never maps FFmpeg.
//
// Any thread; no state. Blocks on the disk for as long as the file takes to copy.

#include <expected>
#include <filesystem>
#include <string>

namespace kestrova::platform {

// Opens `input` (a regular file), copies every audio and video packet into `output` (its container
// chosen by its extension: ".mp4", ".mov", ".m4a"), created new (an existing `output` is an error and is
// left as it was), and gives the duration written in seconds. On failure `output` is removed again; the
// error is FFmpeg's text with what was being done ("moov atom not found" for a cut, unfragmented MP4).
[[nodiscard]] std::expected<double, std::string> remux_media_file(const std::filesystem::path& input,
                                                                  const std::filesystem::path& output);

}  // namespace kestrova::platform
