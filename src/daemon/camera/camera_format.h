#pragma once
// The rules that turn a camera's native formats into the one a recording opens, and the figures of the
// camera's H.264 stream. Pure; any thread.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/camera/camera_device.h"

namespace kestrova {

using platform::CameraFormat;

// Non-zero even width and height, non-zero rate numerator and denominator.
[[nodiscard]] bool is_usable_camera_format(const CameraFormat& format);

// Distance from 1280x720 at `requested_rate`: size counts a thousand times more than the rounded rate.
[[nodiscard]] std::uint64_t camera_format_score(const CameraFormat& format, std::uint32_t requested_rate);

// The usable format with the lowest score, the first listed among equals; none when none is usable.
[[nodiscard]] std::optional<CameraFormat> choose_camera_format(const std::vector<CameraFormat>& formats,
                                                               std::uint32_t requested_rate);

// One frame in 100 ns units: denominator * 10^7 / numerator (integer division), at least 1.
[[nodiscard]] std::int64_t camera_frame_duration(const CameraFormat& format);

// Average H.264 bit rate: 8 bits a pixel, kept between 4 and 40 Mbit/s.
[[nodiscard]] std::uint64_t camera_bitrate(std::uint32_t width, std::uint32_t height);

// Bytes of one BGRA frame, or 0xFFFFFFFF when width * height reaches 2^30.
[[nodiscard]] std::uint32_t camera_frame_bytes(std::uint32_t width, std::uint32_t height);

}  // namespace kestrova
