#pragma once
// An AAC-LC stereo 48 kHz stream inside a muxer of ours (libavcodec's native "aac" encoder): interleaved
// signed 16-bit frames in, cut into the encoder's 1024-frame planar float frames through an AVAudioFifo.
// Shared by the sound-only and the video writers. Private to src/platform/media/.
// Thread: its writer's owner thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/ffmpeg_handles.h"

extern "C" {
#include <libavutil/audio_fifo.h>
}

namespace kestrova::platform::media {

struct FifoDeleter {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

class AacStream {
 public:
  static constexpr std::uint32_t kSampleRate = 48000;
  // Writes one encoded packet (time stamps in the stream's time base) to the muxer.
  using PacketSink = std::function<std::expected<void, std::string>(AVPacket& packet)>;

  // Adds the stream to `format` (before its header is written). Errors name the step and FFmpeg's text.
  [[nodiscard]] static std::expected<std::unique_ptr<AacStream>, std::string> add(AVFormatContext* format,
                                                                                  std::int64_t bitrate);

  [[nodiscard]] AVStream* stream() const { return stream_; }
  // The first frame written plays at `first_pts` (in 1/48,000 s); later frames follow without a gap.
  void start_at(std::int64_t first_pts) { next_pts_ = first_pts; }
  // `frames` stereo frames, left then right.
  [[nodiscard]] std::expected<void, std::string> write(const std::int16_t* samples, std::uint32_t frames,
                                                       const PacketSink& sink);
  // Encodes what is left (a shorter last frame) and drains the encoder.
  [[nodiscard]] std::expected<void, std::string> flush(const PacketSink& sink);

 private:
  AacStream() = default;
  std::expected<void, std::string> encode(int count, const PacketSink& sink);
  std::expected<void, std::string> drain(const PacketSink& sink);

  std::unique_ptr<AVCodecContext, CodecDeleter> codec_;
  std::unique_ptr<AVAudioFifo, FifoDeleter> fifo_;
  std::unique_ptr<AVFrame, FrameDeleter> frame_;
  std::unique_ptr<AVPacket, PacketDeleter> packet_;
  AVStream* stream_ = nullptr;  // owned by the format context
  std::int64_t next_pts_ = 0;   // in samples
  std::vector<float> left_, right_;
};

}  // namespace kestrova::platform::media
