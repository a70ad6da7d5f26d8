#include "platform/media/av_module.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "platform/media/ffmpeg_handles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
}

namespace kestrova::platform {
namespace {

using media::av_text;
using media::CodecDeleter;
using media::FormatDeleter;
using media::FrameDeleter;
using media::PacketDeleter;

struct FifoDeleter {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

// The FFmpeg side, built into the media module only.
class FfmpegAacFileWriter final : public AacFileWriter {
 public:
  struct State;
  explicit FfmpegAacFileWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
  ~FfmpegAacFileWriter() override;

  std::expected<void, std::string> write(const std::int16_t* samples, std::uint32_t frames) override;
  std::expected<void, std::string> finish() override;
  [[nodiscard]] bool fragments_kept() const override;
  [[nodiscard]] std::uint64_t frames_written() const override;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace

struct FfmpegAacFileWriter::State {
  std::unique_ptr<AVFormatContext, FormatDeleter> format;
  std::unique_ptr<AVCodecContext, CodecDeleter> codec;
  std::unique_ptr<AVAudioFifo, FifoDeleter> fifo;
  std::unique_ptr<AVFrame, FrameDeleter> frame;
  std::unique_ptr<AVPacket, PacketDeleter> packet;
  AVStream* stream = nullptr;
  std::int64_t next_pts = 0;  // in samples
  std::uint64_t written = 0;
  std::vector<float> left, right;
  bool finished = false;
  bool fragments_kept = false;

  std::expected<void, std::string> drain() {
    for (;;) {
      int r = avcodec_receive_packet(codec.get(), packet.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
      if (r < 0) return std::unexpected(fmt::format("Failed to encode AAC sample: {}", av_text(r)));
      av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      r = av_interleaved_write_frame(format.get(), packet.get());
      if (r < 0) return std::unexpected(fmt::format("Failed to write AAC sample: {}", av_text(r)));
      media::mark_whole(format.get());
    }
  }

  // Encodes one frame of `count` samples from the fifo.
  std::expected<void, std::string> encode(int count) {
    int r = av_frame_make_writable(frame.get());
    if (r < 0) return std::unexpected(fmt::format("Failed to create AAC input buffer: {}", av_text(r)));
    frame->nb_samples = count;
    if (av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(frame->data), count) != count) {
      return std::unexpected(std::string("Failed to read buffered audio"));
    }
    frame->pts = next_pts;
    next_pts += count;
    r = avcodec_send_frame(codec.get(), frame.get());
    if (r < 0) return std::unexpected(fmt::format("Failed to encode AAC sample: {}", av_text(r)));
    return drain();
  }
};

FfmpegAacFileWriter::~FfmpegAacFileWriter() = default;

std::expected<std::unique_ptr<AacFileWriter>, std::string> open_ffmpeg_aac_file_writer(
    const std::string& path) {
  auto s = std::make_unique<FfmpegAacFileWriter::State>();
  AVFormatContext* raw = nullptr;
  int r = avformat_alloc_output_context2(&raw, nullptr, nullptr, path.c_str());
  if (r < 0 || !raw) return std::unexpected(fmt::format("Failed to create AAC sink writer: {}", av_text(r)));
  s->format.reset(raw);
  const AVCodec* encoder = avcodec_find_encoder_by_name("aac");
  if (!encoder) return std::unexpected(std::string("Failed to create AAC media type: no AAC encoder"));
  s->codec.reset(avcodec_alloc_context3(encoder));
  if (!s->codec) return std::unexpected(std::string("Failed to create AAC media type: out of memory"));
  AVCodecContext& c = *s->codec;
  c.sample_fmt = AV_SAMPLE_FMT_FLTP;
  c.sample_rate = AacFileWriter::kSampleRate;
  av_channel_layout_default(&c.ch_layout, 2);
  c.bit_rate = 192'000;
  c.profile = FF_PROFILE_AAC_LOW;
  c.time_base = AVRational{1, static_cast<int>(AacFileWriter::kSampleRate)};
  if (s->format->oformat->flags & AVFMT_GLOBALHEADER) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  r = avcodec_open2(&c, encoder, nullptr);
  if (r < 0) return std::unexpected(fmt::format("Failed to configure AAC media type: {}", av_text(r)));
  s->stream = avformat_new_stream(s->format.get(), nullptr);
  if (!s->stream) return std::unexpected(std::string("Failed to add AAC audio stream: out of memory"));
  r = avcodec_parameters_from_context(s->stream->codecpar, &c);
  if (r < 0) return std::unexpected(fmt::format("Failed to add AAC audio stream: {}", av_text(r)));
  s->stream->time_base = c.time_base;
  s->fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, c.frame_size * 4));
  s->frame.reset(av_frame_alloc());
  s->packet.reset(av_packet_alloc());
  if (!s->fifo || !s->frame || !s->packet) {
    return std::unexpected(std::string("Failed to create AAC input buffer: out of memory"));
  }
  s->frame->format = AV_SAMPLE_FMT_FLTP;
  s->frame->sample_rate = AacFileWriter::kSampleRate;
  r = av_channel_layout_copy(&s->frame->ch_layout, &c.ch_layout);
  s->frame->nb_samples = c.frame_size;
  if (r >= 0) r = av_frame_get_buffer(s->frame.get(), 0);
  if (r < 0) return std::unexpected(fmt::format("Failed to create AAC input buffer: {}", av_text(r)));
  if (auto opened = media::open_new_output(s->format.get(), path); !opened)
    return std::unexpected(fmt::format("Failed to create AAC sink writer: {}", opened.error()));
  r = media::write_fragmented_header(s->format.get());
  if (r < 0) return std::unexpected(fmt::format("Failed to begin AAC encoding: {}", av_text(r)));
  return std::unique_ptr<AacFileWriter>(new FfmpegAacFileWriter(std::move(s)));
}

std::expected<void, std::string> FfmpegAacFileWriter::write(const std::int16_t* samples,
                                                            std::uint32_t frames) {
  State& s = *state_;
  if (s.finished) return std::unexpected(std::string("AAC sink writer is unavailable"));
  s.left.resize(frames);
  s.right.resize(frames);
  for (std::uint32_t i = 0; i < frames; ++i) {
    s.left[i] = static_cast<float>(samples[2 * i]) / 32768.0f;
    s.right[i] = static_cast<float>(samples[2 * i + 1]) / 32768.0f;
  }
  void* planes[2] = {s.left.data(), s.right.data()};
  if (av_audio_fifo_write(s.fifo.get(), planes, static_cast<int>(frames)) < static_cast<int>(frames)) {
    return std::unexpected(std::string("Failed to buffer AAC input: out of memory"));
  }
  s.written += frames;
  const int frame_size = s.codec->frame_size;
  while (av_audio_fifo_size(s.fifo.get()) >= frame_size) {
    if (auto done = s.encode(frame_size); !done) return done;
  }
  return {};
}

std::expected<void, std::string> FfmpegAacFileWriter::finish() {
  State& s = *state_;
  if (s.finished) return std::unexpected(std::string("AAC sink writer is unavailable"));
  s.finished = true;
  auto written = [&]() -> std::expected<void, std::string> {
    if (int left = av_audio_fifo_size(s.fifo.get()); left > 0) {
      if (auto done = s.encode(left); !done) return done;
    }
    int r = avcodec_send_frame(s.codec.get(), nullptr);
    if (r < 0) return std::unexpected(fmt::format("Failed to finalize AAC recording: {}", av_text(r)));
    if (auto done = s.drain(); !done) return done;
    r = av_write_trailer(s.format.get());
    if (r < 0) return std::unexpected(fmt::format("Failed to finalize AAC recording: {}", av_text(r)));
    return {};
  }();
  const media::OutputEnd closed = media::close_output(s.format.get());
  s.fragments_kept = closed.fragments_kept;
  if (!written) return written;
  if (closed.error < 0)
    return std::unexpected(fmt::format("Failed to finalize AAC recording: {}", av_text(closed.error)));
  return {};
}

bool FfmpegAacFileWriter::fragments_kept() const {
  return state_->fragments_kept;
}

std::uint64_t FfmpegAacFileWriter::frames_written() const {
  return state_->written;
}

}  // namespace kestrova::platform
