#pragma once
// The numbers of a video export, worked out from its options in one place so that the export, the GIF
// writer, the editor's playback and its file proposal agree: frame rate and period, the frame count, the
// MP4 and GIF pixel sizes, the H.264 bitrate and the suggested file. Pure functions; any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "app/video/project/export_settings.h"

namespace kestrova {

// Pixels of a frame.
struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const FrameSize&) const = default;
};

// 1 / min(rate, 240) s for a positive finite rate, else 1/60 s.
[[nodiscard]] std::chrono::duration<double> frame_interval(double rate);

// The export's frames per second: the parsed frame rate, at least 1.
[[nodiscard]] std::uint32_t export_frame_rate(const ExportSettings& settings);

enum class FirstFrameCard : unsigned char { Absent, Shown };  // Shown: on, and its image decoded

// How long the first-frame card holds before the video: one frame when it shows, else 0.
[[nodiscard]] double first_frame_hold(std::uint32_t fps, FirstFrameCard card);

// Frames for `output_length` seconds (the timeline and the card's hold) at `fps`: whole frames, one more
// for a final part of about half a microsecond or more, and at least 1. Frame i shows output time i / fps.
[[nodiscard]] std::uint64_t export_frame_count(double output_length, std::uint32_t fps);

// The MP4 size for `resolution` ("4k", "1080p", "720p", "480p" set the height; anything else keeps the
// canvas's) at the canvas's aspect, both sides even, shrunk to fit 4096 a side and 4096 x 2160 pixels.
// `canvas` sides are at least 1.
[[nodiscard]] FrameSize mp4_output_size(FrameSize canvas, std::string_view resolution);

// The GIF size: the canvas's width capped (1920 for "1080p", 854 for "480p", else 1280), its aspect kept.
[[nodiscard]] FrameSize gif_output_size(FrameSize canvas, std::string_view resolution);

enum class CameraTrack : unsigned char { Absent, Opened };

// H.264 bits per second for an MP4 of `size` at `fps`, from the quality preset's pixel-rate factor and
// bounds; a camera recording that opened asks for a little more.
[[nodiscard]] std::uint32_t mp4_bitrate(FrameSize size, std::uint32_t fps, std::string_view quality_preset,
                                        CameraTrack camera);

// "{name}-exported.{mp4|gif}" beside the project folder (or beside a plain video), "." when the path has
// no folder. `format` "gif" gives a GIF name, anything else MP4.
[[nodiscard]] std::filesystem::path default_export_path(const std::filesystem::path& project_path,
                                                        std::string_view format);

}  // namespace kestrova
