#pragma once
// An AAC-LC audio track in an MPEG-4 audio file (libavcodec's native "aac" encoder, libavformat's muxer
// chosen by the ".m4a" ending): 48 kHz, stereo, 192 kbit/s. Interleaved signed 16-bit frames in; the
// encoder takes 1024-frame planar float frames, cut through an AVAudioFifo. The file is created new and
// written fragmented, a fragment at least every second (file_output.h), so it is read as it is recorded.
//
// Thread: one owner thread. A writer destroyed without `finish` leaves a file readable up to its last
// fragment, which the owner keeps or deletes.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace kestrova::platform {

class AacFileWriter {
 public:
  static constexpr std::uint32_t kSampleRate = 48000;

  // Errors name the failing step and FFmpeg's text, or why the media module did not load (av_module.h).
  static std::expected<std::unique_ptr<AacFileWriter>, std::string> open(const std::string& path);
  virtual ~AacFileWriter() = default;
  AacFileWriter(const AacFileWriter&) = delete;
  AacFileWriter& operator=(const AacFileWriter&) = delete;

  // `frames` stereo frames of little-endian signed 16-bit samples, left then right. The track is the
  // frames in the order written: the caller keeps it gap-free.
  virtual std::expected<void, std::string> write(const std::int16_t* samples, std::uint32_t frames) = 0;
  // Encodes what is left (a shorter last frame) and closes the file, also when a step fails.
  virtual std::expected<void, std::string> finish() = 0;
  // After a failed finish (call it after a failed write too): the file was cut back to the fragments written
  // whole, and it holds at least one, so it is worth keeping (what was recorded before the failure).
  [[nodiscard]] virtual bool fragments_kept() const = 0;
  // Frames written so far.
  [[nodiscard]] virtual std::uint64_t frames_written() const = 0;

 protected:
  AacFileWriter() = default;
};

}  // namespace kestrova::platform
