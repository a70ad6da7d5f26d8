#pragma once
// The daemon's FFmpeg work (the recording's video and audio files, camera frames, the remux of a cut
// recording) lives in the media module, "kestrova-media.so" (media_module.h), which a process maps at the
// first writer, converter or remux it asks for: FFmpeg and the codec libraries it pulls in are most of what
// an idle daemon would otherwise load at start and keep resident. Callers keep calling the classes' `open`
// and `create` and `remux_media_file`, which load the module on first use (any thread); a module that does
// not load is their error, "cannot load the media module: {loader's text}".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/media/aac_file_writer.h"
#include "platform/media/camera_frame_converter.h"
#include "platform/media/h264_file_writer.h"
#include "platform/media/media_remux.h"

namespace kestrova::platform {

// The module's side: the FFmpeg implementations behind the interfaces.
std::expected<std::unique_ptr<H264FileWriter>, std::string> open_ffmpeg_h264_file_writer(
    const H264FileConfig& config);
std::expected<std::unique_ptr<AacFileWriter>, std::string> open_ffmpeg_aac_file_writer(
    const std::string& path);
std::expected<std::unique_ptr<CameraFrameConverter>, std::string> create_ffmpeg_camera_frame_converter(
    std::uint32_t fourcc, std::uint32_t width, std::uint32_t height);
std::expected<double, std::string> remux_media_file_with_ffmpeg(const std::filesystem::path& input,
                                                                const std::filesystem::path& output);

struct AvFunctions {
  decltype(&open_ffmpeg_h264_file_writer) open_h264_file_writer;
  decltype(&open_ffmpeg_aac_file_writer) open_aac_file_writer;
  decltype(&create_ffmpeg_camera_frame_converter) create_camera_frame_converter;
  decltype(&remux_media_file_with_ffmpeg) remux_media_file;
};

// The module's functions, loaded on the first call (any thread). The error is the loader's text, the same
// on every later call.
[[nodiscard]] std::expected<const AvFunctions*, std::string> av_functions();

}  // namespace kestrova::platform
