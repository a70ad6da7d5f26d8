#pragma once
// An AAC-LC audio track in an MPEG-4 audio file (libavcodec's native "aac" encoder, libavformat's muxer
// chosen by the ".m4a" ending): 48 kHz, stereo, 192 kbit/s. Interleaved signed 16-bit frames in; the
// encoder takes 1024-frame planar float frames, cut through an AVAudioFifo.
//
// Thread: one owner thread. A writer destroyed without `finish` leaves an unfinished file, which the
// owner deletes.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace kestrova::platform {

class AacFileWriter {
 public:
  static constexpr std::uint32_t kSampleRate = 48000;

  // Errors name the failing step and FFmpeg's text.
  static std::expected<std::unique_ptr<AacFileWriter>, std::string> open(const std::string& path);
  ~AacFileWriter();
  AacFileWriter(const AacFileWriter&) = delete;
  AacFileWriter& operator=(const AacFileWriter&) = delete;

  // `frames` stereo frames of little-endian signed 16-bit samples, left then right. The track is the
  // frames in the order written: the caller keeps it gap-free.
  std::expected<void, std::string> write(const std::int16_t* samples, std::uint32_t frames);
  // Encodes what is left (a shorter last frame) and closes the file.
  std::expected<void, std::string> finish();
  // Frames written so far.
  [[nodiscard]] std::uint64_t frames_written() const;

 private:
  struct State;
  explicit AacFileWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kestrova::platform
