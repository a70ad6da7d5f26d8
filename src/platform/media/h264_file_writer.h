#pragma once
// An H.264 video in a fragmented MP4 file (libavcodec's libx264 and libavformat's mp4 muxer): BGRA
// frames in, converted to yuv420p (bgra_to_i420.h) on the owner thread; optionally an AAC sound stream
// beside it, and a plain (unfragmented) file of a named muxer. Profile High; B-frames off, so
// packets leave in presentation order and each is written one frame late with its real on-screen
// duration. The file is created new (a name taken by anything is an error) and a fragment reaches it
// at every key frame and at least every second (file_output.h).
//
// Thread: one owner thread. A writer destroyed without `finish` leaves a file readable up to its last
// fragment, which the owner keeps or deletes.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/decoded_video_frame.h"

namespace kestrova::platform {

// x264's speed preset of every recorded video, chosen by benchmark (bench/recorder_bench.cpp,
// recorder_e2e_bench.cpp, recording_tracks_bench.cpp): at the recording bitrates the slower presets'
// trellis and motion search cost more than two cores have at 1080p60, or with a camera track beside a
// 1080p30 screen; ultrafast keeps every frame at less CPU than ffmpeg x11grab. The stream stays High.
inline constexpr const char* kH264Preset = "ultrafast";

struct H264FileConfig {
  std::string path;
  std::uint32_t width = 0;   // even
  std::uint32_t height = 0;  // even
  std::uint32_t frame_rate = 60;
  std::uint64_t bitrate = 0;           // bit/s, average; with a quality floor, the ceiling
  std::optional<std::uint32_t> level;  // 60 for level 6.0 ...; none: the encoder chooses
  std::string preset = kH264Preset;
  // x264's frame threads. The writer hands a frame over and goes on while it is encoded, so a frame
  // that takes long, or a core taken by another program, costs no grab; ultrafast has no look-ahead, so
  // each thread past the first adds one frame of delay and a frame's worth of memory.
  int threads = 3;
  // FFmpeg's muxer: the container is named, never guessed from the file name.
  std::string muxer = "mp4";
  // False: a plain file with its index written by `finish`, unreadable until then (an edited export).
  bool fragmented = true;
  // Bit/s of an AAC-LC stereo 48 kHz stream beside the video (`write_audio`); 0: no sound.
  std::uint32_t audio_bitrate = 0;
  // x264's constant rate factor (0-51, lower is better): the quality each frame is kept at, with
  // `bitrate` as the ceiling through a one-second VBV. None: the average bitrate alone, which x264
  // reaches on an easy scene by spending it all at quantiser 0.
  std::optional<int> quality_floor;
  // x264's chroma quantiser offset from luma's (positive: coarser colour); 0 keeps them together.
  int chroma_qp_offset = 0;
  // x264's dead zone for luma coefficients of inter blocks (0-32, wider drops more small ones); none
  // keeps x264's 21.
  std::optional<int> inter_luma_deadzone;
};

// The `x264-params` the writer gives libx264 for `config` (also what a benchmark hands ffmpeg to match).
// Here, not in the media module, so that a caller without that module can ask.
[[nodiscard]] inline std::string h264_x264_params(const H264FileConfig& config) {
  // Fast presets switch off every High-profile tool, and x264 then writes Main; the 8x8 transform keeps High.
  std::string params = "8x8dct=1";
  if (config.inter_luma_deadzone)
    params += ":deadzone-inter=" + std::to_string(std::clamp(*config.inter_luma_deadzone, 0, 32));
  return params;
}

class H264FileWriter {
 public:
  // Errors name the failing step and FFmpeg's text, or why the media module did not load (av_module.h).
  static std::expected<std::unique_ptr<H264FileWriter>, std::string> open(const H264FileConfig& config);
  virtual ~H264FileWriter() = default;
  H264FileWriter(const H264FileWriter&) = delete;
  H264FileWriter& operator=(const H264FileWriter&) = delete;

  // One frame of width x height BGRA pixels at `time` (100 ns units from the start, increasing).
  virtual std::expected<void, std::string> write_frame(const std::uint8_t* bgra, std::size_t stride,
                                                       std::int64_t time) = 0;
  // The same from a frame of `frame_byte_size(layout, width, height)` packed bytes; I420 is encoded as
  // it comes, without a conversion.
  virtual std::expected<void, std::string> write_frame_in(const std::uint8_t* pixels, FramePixels layout,
                                                          std::int64_t time) = 0;
  // An I420 frame encoded from where it lies, without a copy: the writer holds `frame` until the encoder
  // has taken it in.
  virtual std::expected<void, std::string> write_shared_i420(
      std::shared_ptr<const std::vector<std::uint8_t>> frame, std::int64_t time) = 0;
  // `frames` stereo frames of signed 16-bit samples at 48 kHz, left then right, following the sound
  // written before without a gap. The first call's `time` (100 ns units) is when the sound starts. An
  // error when the writer was opened without a sound stream.
  virtual std::expected<void, std::string> write_audio(const std::int16_t* samples, std::uint32_t frames,
                                                       std::int64_t time) = 0;
  // Drains the encoders, makes the last frame last until `end` (100 ns units) and closes the file, also
  // when a step fails.
  virtual std::expected<void, std::string> finish(std::int64_t end) = 0;
  // After a failed finish: the file was cut back to the fragments written whole, and it holds at least
  // one, so it is worth keeping (what fit on a full disk).
  [[nodiscard]] virtual bool fragments_kept() const = 0;

 protected:
  H264FileWriter() = default;
};

}  // namespace kestrova::platform
