/*
 * Turns interleaved 16-bit stereo into AAC packets for a muxer. `write` splits the samples into
 * two float planes and queues them; `encode` takes one encoder frame from the queue, stamps it and
 * sends it; `drain` passes what the encoder gives back to the caller's sink. The queue and the
 * running time stamp carry over between calls, so input may come in pieces of varying size.
 * `flush` comes last, as it ends the encoder's input.
 */
#include "platform/media/aac_stream.h"

#include <fmt/format.h>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace kestrova::platform::media {

std::expected<std::unique_ptr<AacStream>, std::string> AacStream::add(AVFormatContext* format,
                                                                      std::int64_t bitrate) {
  std::unique_ptr<AacStream> s(new AacStream());
  const AVCodec* encoder = avcodec_find_encoder_by_name("aac");
  if (!encoder) return std::unexpected(std::string("Failed to create AAC media type: no AAC encoder"));
  s->codec_.reset(avcodec_alloc_context3(encoder));
  if (!s->codec_) return std::unexpected(std::string("Failed to create AAC media type: out of memory"));
  AVCodecContext& c = *s->codec_;
  c.sample_fmt = AV_SAMPLE_FMT_FLTP;
  c.sample_rate = kSampleRate;
  av_channel_layout_default(&c.ch_layout, 2);
  c.bit_rate = bitrate;
  c.profile = FF_PROFILE_AAC_LOW;
  c.time_base = AVRational{1, static_cast<int>(kSampleRate)};
  // Such containers keep the codec's setup data in their header instead of in the packets. The
  // flag must be set before the encoder is opened.
  if (format->oformat->flags & AVFMT_GLOBALHEADER) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int r = avcodec_open2(&c, encoder, nullptr);
  if (r < 0) return std::unexpected(fmt::format("Failed to configure AAC media type: {}", av_text(r)));
  s->stream_ = avformat_new_stream(format, nullptr);
  if (!s->stream_) return std::unexpected(std::string("Failed to add AAC audio stream: out of memory"));
  r = avcodec_parameters_from_context(s->stream_->codecpar, &c);
  if (r < 0) return std::unexpected(fmt::format("Failed to add AAC audio stream: {}", av_text(r)));
  s->stream_->time_base = c.time_base;
  // The frame size is known only once the encoder is open. Room for four frames is a starting
  // size; the queue grows when a write needs more.
  s->fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, c.frame_size * 4));
  s->frame_.reset(av_frame_alloc());
  s->packet_.reset(av_packet_alloc());
  if (!s->fifo_ || !s->frame_ || !s->packet_) {
    return std::unexpected(std::string("Failed to create AAC input buffer: out of memory"));
  }
  s->frame_->format = AV_SAMPLE_FMT_FLTP;
  s->frame_->sample_rate = kSampleRate;
  r = av_channel_layout_copy(&s->frame_->ch_layout, &c.ch_layout);
  s->frame_->nb_samples = c.frame_size;
  // The buffer is sized by the format, layout and sample count set above. It holds a full frame,
  // so a shorter last one fits too.
  if (r >= 0) r = av_frame_get_buffer(s->frame_.get(), 0);
  if (r < 0) return std::unexpected(fmt::format("Failed to create AAC input buffer: {}", av_text(r)));
  return s;
}

std::expected<void, std::string> AacStream::drain(const PacketSink& sink) {
  for (;;) {
    int r = avcodec_receive_packet(codec_.get(), packet_.get());
    // Neither is a failure: the encoder wants more input, or it has given out its last packet
    // after a flush.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
    if (r < 0) return std::unexpected(fmt::format("Failed to encode AAC sample: {}", av_text(r)));
    // The muxer may change the stream's time base when it writes the header, so the stamps are
    // converted from the encoder's.
    av_packet_rescale_ts(packet_.get(), codec_->time_base, stream_->time_base);
    packet_->stream_index = stream_->index;
    auto written = sink(*packet_);
    // Released before the result is looked at, so a failing sink leaves no packet data behind.
    av_packet_unref(packet_.get());
    if (!written) return written;
  }
}

std::expected<void, std::string> AacStream::encode(int count, const PacketSink& sink) {
  // The encoder may still hold a reference to the last frame's buffer; this gives the frame a
  // fresh one in that case, so the samples in use are not overwritten.
  int r = av_frame_make_writable(frame_.get());
  if (r < 0) return std::unexpected(fmt::format("Failed to create AAC input buffer: {}", av_text(r)));
  frame_->nb_samples = count;
  if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame_->data), count) != count) {
    return std::unexpected(std::string("Failed to read buffered audio"));
  }
  frame_->pts = next_pts_;
  // Stamps count samples. From 0, an input of 2,500 frames gives stamps 0, 1024 and 2048, the last
  // frame holding 452 samples.
  next_pts_ += count;
  r = avcodec_send_frame(codec_.get(), frame_.get());
  if (r < 0) return std::unexpected(fmt::format("Failed to encode AAC sample: {}", av_text(r)));
  return drain(sink);
}

std::expected<void, std::string> AacStream::write(const std::int16_t* samples, std::uint32_t frames,
                                                  const PacketSink& sink) {
  left_.resize(frames);
  right_.resize(frames);
  for (std::uint32_t i = 0; i < frames; ++i) {
    // Maps -32768 to -1.0 and 16384 to 0.5; the highest input, 32767, stays just below 1.0.
    left_[i] = static_cast<float>(samples[2 * i]) / 32768.0f;
    right_[i] = static_cast<float>(samples[2 * i + 1]) / 32768.0f;
  }
  void* planes[2] = {left_.data(), right_.data()};
  if (av_audio_fifo_write(fifo_.get(), planes, static_cast<int>(frames)) < static_cast<int>(frames)) {
    return std::unexpected(std::string("Failed to buffer AAC input: out of memory"));
  }
  const int frame_size = codec_->frame_size;
  // With 1,024-sample frames and 480 frames a call, the third call reaches 1,440, encodes one
  // frame and leaves 416 queued. A call may thus send nothing.
  while (av_audio_fifo_size(fifo_.get()) >= frame_size) {
    if (auto done = encode(frame_size, sink); !done) return done;
  }
  return {};
}

std::expected<void, std::string> AacStream::flush(const PacketSink& sink) {
  if (int left = av_audio_fifo_size(fifo_.get()); left > 0) {
    if (auto done = encode(left, sink); !done) return done;
  }
  // A null frame tells the encoder that the input has ended, so it gives out the packets it was
  // holding back. It takes no more frames after this.
  int r = avcodec_send_frame(codec_.get(), nullptr);
  if (r < 0 && r != AVERROR_EOF)
    return std::unexpected(fmt::format("Failed to finalize AAC recording: {}", av_text(r)));
  return drain(sink);
}

}  // namespace kestrova::platform::media
