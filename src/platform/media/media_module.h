#pragma once
// Decoding, encoding and mixing video and sound need FFmpeg, which the resident application maps only once
// it opens a video or a sound track: it reaches these functions through a module loaded at first use. The
// daemon and the tests call them directly.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/media/audio_track.h"
#include "platform/media/gif_writer.h"
#include "platform/media/preview_audio.h"
#include "platform/media/video_decoder.h"
#include "platform/media/video_encoder.h"

namespace kestrova::platform {

struct MediaFunctions {
  std::unique_ptr<PendingVideoDecoder> (*spawn_video_decoder)(const std::filesystem::path& path);
  std::unique_ptr<VideoDecoder> (*open_video_decoder)(const std::filesystem::path& path);
  std::optional<std::vector<std::int16_t>> (*spawn_audio_decoder)(const std::filesystem::path& path);
  std::expected<std::unique_ptr<VideoEncoder>, std::string> (*start_video_encoder)(
      const EncoderConfig& config);
  std::vector<std::int16_t> (*time_stretch)(std::span<const std::int16_t> samples, double speed,
                                            StretchPath path);
  std::expected<std::unique_ptr<PreviewAudio>, std::string> (*start_preview_audio)(
      std::unique_ptr<AudioPlayback> output);
  std::expected<std::unique_ptr<GifWriter>, std::string> (*start_gif_writer)(std::FILE* out,
                                                                             std::uint32_t width,
                                                                             std::uint32_t height);
  std::unique_ptr<VideoDecoder> (*open_video_decoder_as)(const std::filesystem::path& path,
                                                         FramePixels pixels);
  std::unique_ptr<VideoDecoder> (*open_video_decoder_with)(const std::filesystem::path& path,
                                                           VideoDecoderOptions options);
};

// The module's functions, loaded on the first call (any thread). The error is the loader's text, the same
// on every later call.
[[nodiscard]] std::expected<const MediaFunctions*, std::string> media_functions();

}  // namespace kestrova::platform
