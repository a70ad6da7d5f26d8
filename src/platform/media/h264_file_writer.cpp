/*
 * Encodes video frames with libx264 and muxes them, optionally beside AAC sound, into a newly
 * created file. Each write call brings its pixels into a YUV 4:2:0 AVFrame, sends it to the
 * encoder and drains the packets that are ready. A drained packet is held back until the next one
 * arrives, because only then is its duration known. Opening must configure the encoder, add the
 * streams, attach the output and write the header in that order; finish flushes both encoders,
 * writes the trailer and closes the file.
 */
#include "platform/media/av_module.h"

#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "platform/media/aac_stream.h"
#include "platform/media/bgra_to_i420.h"
#include "platform/media/ffmpeg_handles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace kestrova::platform {
namespace {

// The unit of the times callers pass in, used as the encoder's time base too, so they become
// timestamps unconverted: one second is 10,000,000.
constexpr AVRational kTicks = {1, 10'000'000};  // 100 ns

using media::av_text;
using media::CodecDeleter;
using media::FormatDeleter;
using media::FrameDeleter;
using media::PacketDeleter;

// The FFmpeg side, built into the media module only.
class FfmpegH264FileWriter final : public H264FileWriter {
 public:
  // Public because the opening function below fills a State step by step before a writer exists to
  // own it.
  struct State;
  explicit FfmpegH264FileWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
  ~FfmpegH264FileWriter() override;

  std::expected<void, std::string> write_frame(const std::uint8_t* bgra, std::size_t stride,
                                               std::int64_t time) override;
  std::expected<void, std::string> write_frame_in(const std::uint8_t* pixels, FramePixels layout,
                                                  std::int64_t time) override;
  std::expected<void, std::string> write_shared_i420(std::shared_ptr<const std::vector<std::uint8_t>> frame,
                                                     std::int64_t time) override;
  std::expected<void, std::string> write_audio(const std::int16_t* samples, std::uint32_t frames,
                                               std::int64_t time) override;
  std::expected<void, std::string> finish(std::int64_t end) override;
  [[nodiscard]] bool fragments_kept() const override;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace

// Everything the writer owns. Members are destroyed in reverse order, so the format context,
// declared first, goes last, after the sound stream that was added to it.
struct FfmpegH264FileWriter::State {
  std::unique_ptr<AVFormatContext, FormatDeleter> format;
  std::unique_ptr<AVCodecContext, CodecDeleter> codec;
  std::unique_ptr<AVFrame, FrameDeleter> yuv;
  std::unique_ptr<AVPacket, PacketDeleter> packet;
  std::unique_ptr<AVPacket, PacketDeleter> held;  // the last packet, written when the next arrives
  bool holding = false;
  bool fragments_kept = false;
  AVStream* stream = nullptr;
  std::uint32_t width = 0, height = 0;
  std::unique_ptr<media::AacStream> aac;  // with a sound stream; packets are then interleaved
  bool audio_started = false;

  // `what` completes the error text "Failed to ...". With sound, the interleaving call may only
  // queue a packet until the other stream catches up, so its success does not prove that anything
  // reached the file; the whole-file mark is therefore moved only on the direct path.
  std::expected<void, std::string> write_packet(AVPacket& packet, const char* what) {
    const int r =
        aac ? av_interleaved_write_frame(format.get(), &packet) : av_write_frame(format.get(), &packet);
    if (r < 0) return std::unexpected(fmt::format("Failed to {}: {}", what, av_text(r)));
    if (!aac) media::mark_whole(format.get());
    return {};
  }

  std::expected<void, std::string> write_held(std::int64_t next_pts) {
    if (!holding) return {};
    // The duration is the distance to the next packet: frames at 0 and 166,667 give 166,667 ticks,
    // about 16.7 ms. The minimum of 1 keeps it positive when the times do not advance.
    held->duration = std::max<std::int64_t>(next_pts - held->pts, 1);
    // The muxer may replace the stream's time base when it writes the header, so the current one
    // is read here. At 1/90000, for example, 166,667 ticks become 1,500. This must follow the
    // duration step, which works in 100 ns ticks.
    av_packet_rescale_ts(held.get(), kTicks, stream->time_base);
    held->stream_index = stream->index;
    auto written = write_packet(*held, "encode video frame");
    // Released and marked as not held even when the write failed, so a packet is not written twice
    // and the slot is empty for the next one.
    av_packet_unref(held.get());
    holding = false;
    return written;
  }

  std::expected<void, std::string> encode(std::int64_t time) {
    yuv->pts = time;
    const int r = avcodec_send_frame(codec.get(), yuv.get());
    if (r < 0) return std::unexpected(fmt::format("Failed to encode video frame: {}", av_text(r)));
    return drain();
  }

  // Takes packets until the encoder has none ready. EAGAIN means it wants more input and EOF that
  // it is fully flushed; both are normal ends. One frame sent may yield no packet, since frame
  // threads add delay.
  std::expected<void, std::string> drain() {
    for (;;) {
      int r = avcodec_receive_packet(codec.get(), packet.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
      if (r < 0) return std::unexpected(fmt::format("Failed to encode video frame: {}", av_text(r)));
      // The old packet has to leave before the new one is moved into its place. With B-frames off,
      // the new packet's timestamp is also the next one on screen, so it marks where the held
      // packet ends.
      if (auto ok = write_held(packet->pts); !ok) return ok;
      av_packet_move_ref(held.get(), packet.get());
      holding = true;
    }
  }
};

// Defined here because destroying the unique_ptr needs the complete State, which is only declared
// inside the class.
FfmpegH264FileWriter::~FfmpegH264FileWriter() = default;

std::expected<std::unique_ptr<H264FileWriter>, std::string> open_ffmpeg_h264_file_writer(
    const H264FileConfig& config) {
  // Owns each object as soon as it is made, so every early return below releases what exists so
  // far, and the format's deleter also closes the output file.
  auto s = std::make_unique<FfmpegH264FileWriter::State>();
  s->width = config.width;
  s->height = config.height;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return std::unexpected("Failed to create H.264 encoder: libx264 is not available");
  AVFormatContext* raw_format = nullptr;
  int r = avformat_alloc_output_context2(&raw_format, nullptr, config.muxer.c_str(), config.path.c_str());
  if (r < 0) return std::unexpected(fmt::format("Failed to create H.264 sink: {}", av_text(r)));
  s->format.reset(raw_format);
  s->codec.reset(avcodec_alloc_context3(codec));
  if (!s->codec) return std::unexpected("Failed to create H.264 encoder: out of memory");
  AVCodecContext* c = s->codec.get();
  c->width = static_cast<int>(config.width);
  c->height = static_cast<int>(config.height);
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = kTicks;
  c->framerate = {static_cast<int>(config.frame_rate), 1};
  // With a quality floor, crf steers the encoder and the bitrate is only a ceiling. A buffer of as
  // many bits as the rate per second lasts one second: 8,000,000 bits at 8 Mbit/s. It is capped at
  // INT_MAX because the field is an int.
  if (config.quality_floor) {
    c->rc_max_rate = static_cast<std::int64_t>(config.bitrate);
    c->rc_buffer_size = static_cast<int>(std::min<std::uint64_t>(config.bitrate, INT_MAX));
    av_opt_set_double(c->priv_data, "crf", std::clamp(*config.quality_floor, 0, 51), 0);
  } else {
    c->bit_rate = static_cast<std::int64_t>(config.bitrate);
  }
  c->max_b_frames = 0;
  // Zero would let the library choose the number of threads itself, so at least 1 is passed.
  c->thread_count = std::max(config.threads, 1);
  c->thread_type = FF_THREAD_FRAME;
  c->sample_aspect_ratio = {1, 1};
  if (config.level) c->level = static_cast<int>(*config.level);
  // Muxers with this flag, such as mp4, keep the parameter sets in the file header instead of in
  // the packets. The encoder must know before it is opened.
  if (s->format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(c->priv_data, "preset", config.preset.c_str(), 0);
  av_opt_set(c->priv_data, "profile", "high", 0);
  if (config.chroma_qp_offset != 0) av_opt_set_int(c->priv_data, "chromaoffset", config.chroma_qp_offset, 0);
  av_opt_set(c->priv_data, "x264-params", h264_x264_params(config).c_str(), 0);
  r = avcodec_open2(c, codec, nullptr);
  if (r < 0) return std::unexpected(fmt::format("Failed to create H.264 encoder: {}", av_text(r)));

  s->stream = avformat_new_stream(s->format.get(), nullptr);
  if (!s->stream) return std::unexpected("Failed to add H.264 stream: out of memory");
  s->stream->time_base = kTicks;
  s->stream->avg_frame_rate = c->framerate;
  // Copies the opened encoder's settings, including the header data it produced on opening, so it
  // cannot come before avcodec_open2.
  r = avcodec_parameters_from_context(s->stream->codecpar, c);
  if (r < 0) return std::unexpected(fmt::format("Failed to add H.264 stream: {}", av_text(r)));
  // The header lists the streams, so the sound stream has to be added before it is written.
  if (config.audio_bitrate > 0) {
    auto aac = media::AacStream::add(s->format.get(), config.audio_bitrate);
    if (!aac) return std::unexpected(aac.error());
    s->aac = std::move(*aac);
  }
  if (auto opened = media::open_new_output(s->format.get(), config.path); !opened)
    return std::unexpected(fmt::format("Failed to create H.264 sink writer: {}", opened.error()));
  r = config.fragmented ? media::write_fragmented_header(s->format.get())
                        : avformat_write_header(s->format.get(), nullptr);
  if (r < 0) return std::unexpected(fmt::format("Failed to begin H.264 encoding: {}", av_text(r)));

  // One reusable frame for the converting paths. Its format and size are set before
  // av_frame_get_buffer, which derives the plane sizes from them.
  s->yuv.reset(av_frame_alloc());
  s->packet.reset(av_packet_alloc());
  s->held.reset(av_packet_alloc());
  if (!s->yuv || !s->packet || !s->held)
    return std::unexpected("Failed to create H.264 encoder: out of memory");
  s->yuv->format = AV_PIX_FMT_YUV420P;
  s->yuv->width = c->width;
  s->yuv->height = c->height;
  r = av_frame_get_buffer(s->yuv.get(), 0);
  if (r < 0) return std::unexpected(fmt::format("Failed to create encoder frame: {}", av_text(r)));
  return std::unique_ptr<H264FileWriter>(new FfmpegH264FileWriter(std::move(s)));
}

std::expected<void, std::string> FfmpegH264FileWriter::write_frame(const std::uint8_t* bgra,
                                                                   std::size_t stride, std::int64_t time) {
  State& s = *state_;
  // The encoder may still hold a reference to the last picture's buffer. This swaps in a fresh one
  // in that case, so the conversion does not overwrite a frame still being encoded.
  int r = av_frame_make_writable(s.yuv.get());
  if (r < 0) return std::unexpected(fmt::format("Failed to convert video frame: {}", av_text(r)));
  AVFrame* yuv = s.yuv.get();
  convert_bgra_to_i420(
      bgra, stride, s.width, s.height,
      {yuv->data[0], static_cast<std::size_t>(yuv->linesize[0]), yuv->data[1],
       static_cast<std::size_t>(yuv->linesize[1]), yuv->data[2], static_cast<std::size_t>(yuv->linesize[2])});
  return s.encode(time);
}

std::expected<void, std::string> FfmpegH264FileWriter::write_frame_in(const std::uint8_t* pixels,
                                                                      FramePixels layout, std::int64_t time) {
  State& s = *state_;
  if (layout == FramePixels::Bgra) return write_frame(pixels, std::size_t{s.width} * 4, time);
  int r = av_frame_make_writable(s.yuv.get());
  if (r < 0) return std::unexpected(fmt::format("Failed to convert video frame: {}", av_text(r)));
  AVFrame* yuv = s.yuv.get();
  if (layout == FramePixels::Rgba) {
    convert_rgba_to_i420(pixels, std::size_t{s.width} * 4, s.width, s.height,
                         {yuv->data[0], static_cast<std::size_t>(yuv->linesize[0]), yuv->data[1],
                          static_cast<std::size_t>(yuv->linesize[1]), yuv->data[2],
                          static_cast<std::size_t>(yuv->linesize[2])});
  } else {
    // The planes lie packed one after another: at 1920 x 1080, U starts at byte 2,073,600 and V at
    // 2,592,000, each 960 x 540. They are copied plane by plane because the encoder frame's rows
    // may be padded.
    const int w = static_cast<int>(s.width), h = static_cast<int>(s.height);
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const std::uint8_t* u = pixels + std::size_t{s.width} * s.height;
    const std::uint8_t* v = u + static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch);
    av_image_copy_plane(yuv->data[0], yuv->linesize[0], pixels, w, w, h);
    av_image_copy_plane(yuv->data[1], yuv->linesize[1], u, cw, cw, ch);
    av_image_copy_plane(yuv->data[2], yuv->linesize[2], v, cw, cw, ch);
  }
  return s.encode(time);
}

std::expected<void, std::string> FfmpegH264FileWriter::write_shared_i420(
    std::shared_ptr<const std::vector<std::uint8_t>> frame, std::int64_t time) {
  State& s = *state_;
  using Holder = std::shared_ptr<const std::vector<std::uint8_t>>;
  // The plane pointers below are computed from width and height alone, so the buffer must have
  // exactly that size.
  if (!frame || frame->size() != frame_byte_size(FramePixels::I420, s.width, s.height))
    return std::unexpected(std::string("Failed to encode video frame: the frame has the wrong size"));
  std::unique_ptr<AVFrame, FrameDeleter> wrapped(av_frame_alloc());
  if (!wrapped) return std::unexpected(std::string("Failed to encode video frame: out of memory"));
  // A heap copy of the shared pointer keeps the pixels alive for as long as libavcodec refers to
  // them, which can outlast this call.
  auto* holder = new Holder(std::move(frame));
  // The buffer's last reference, wherever libavcodec drops it, lets go of the shared frame.
  wrapped->buf[0] = av_buffer_create(
      const_cast<std::uint8_t*>((*holder)->data()), (*holder)->size(),
      [](void* opaque, std::uint8_t*) { delete static_cast<Holder*>(opaque); }, holder,
      AV_BUFFER_FLAG_READONLY);
  // Without a buffer the release callback will never run, so the holder is deleted here.
  if (!wrapped->buf[0]) {
    delete holder;
    return std::unexpected(std::string("Failed to encode video frame: out of memory"));
  }
  const int w = static_cast<int>(s.width), cw = (w + 1) / 2;
  std::uint8_t* y = wrapped->buf[0]->data;
  wrapped->format = AV_PIX_FMT_YUV420P;
  wrapped->width = w;
  wrapped->height = static_cast<int>(s.height);
  wrapped->data[0] = y;
  wrapped->data[1] = y + std::size_t{s.width} * s.height;
  wrapped->data[2] = wrapped->data[1] + static_cast<std::size_t>(cw) * ((s.height + 1) / 2);
  wrapped->linesize[0] = w;
  wrapped->linesize[1] = wrapped->linesize[2] = cw;
  wrapped->pts = time;
  // The frame is reference-counted through buf[0], so the encoder can take a reference instead of
  // copying. Ours is dropped when `wrapped` goes out of scope.
  const int r = avcodec_send_frame(s.codec.get(), wrapped.get());
  if (r < 0) return std::unexpected(fmt::format("Failed to encode video frame: {}", av_text(r)));
  return s.drain();
}

std::expected<void, std::string> FfmpegH264FileWriter::write_audio(const std::int16_t* samples,
                                                                   std::uint32_t frames, std::int64_t time) {
  State& s = *state_;
  if (!s.aac) return std::unexpected(std::string("Failed to write AAC sample: the file has no sound stream"));
  // Only the first call's time counts; later sound simply follows on. It is converted from ticks
  // to samples: a start at 5,000,000 (half a second) becomes sample 24,000 at 48 kHz.
  if (!s.audio_started) {
    s.aac->start_at(
        av_rescale_q(time, kTicks, AVRational{1, static_cast<int>(media::AacStream::kSampleRate)}));
    s.audio_started = true;
  }
  return s.aac->write(samples, frames, [&](AVPacket& p) { return s.write_packet(p, "write AAC sample"); });
}

std::expected<void, std::string> FfmpegH264FileWriter::finish(std::int64_t end) {
  State& s = *state_;
  // The steps run in a lambda called at once, so that a failure in any of them leaves only the
  // lambda and the file is still closed below.
  auto written = [&]() -> std::expected<void, std::string> {
    // A null frame tells the encoder that no more input comes, so drain then gets the delayed
    // packets. EOF here means it was already flushed.
    int r = avcodec_send_frame(s.codec.get(), nullptr);
    if (r < 0 && r != AVERROR_EOF)
      return std::unexpected(fmt::format("Failed to finalize H.264 recording: {}", av_text(r)));
    if (auto ok = s.drain(); !ok) return ok;
    if (s.holding) {
      // No further packet will supply the end time, so the caller's is used: a last frame at
      // 20,000,000 with an end of 20,500,000 lasts 50 ms. An end at or before the frame still
      // gives it one tick.
      if (auto ok = s.write_held(std::max(end, s.held->pts + 1)); !ok) return ok;
    }
    if (s.aac) {
      if (auto ok = s.aac->flush([&](AVPacket& p) { return s.write_packet(p, "write AAC sample"); }); !ok)
        return ok;
    }
    r = av_write_trailer(s.format.get());
    if (r < 0) return std::unexpected(fmt::format("Failed to finalize H.264 recording: {}", av_text(r)));
    return {};
  }();
  // Closes before either result is examined. The format's deleter calls this again later, but
  // finds no output attached and returns at once.
  const media::OutputEnd closed = media::close_output(s.format.get());
  s.fragments_kept = closed.fragments_kept;
  // The first failing step is reported in preference to a close error, which is often its
  // consequence. The close error matters when the steps passed but the last buffered bytes did not
  // reach the file.
  if (!written) return written;
  if (closed.error < 0)
    return std::unexpected(fmt::format("Failed to finalize H.264 recording: {}", av_text(closed.error)));
  return {};
}

// Stays false until finish has closed the file and recorded the outcome.
bool FfmpegH264FileWriter::fragments_kept() const {
  return state_->fragments_kept;
}

}  // namespace kestrova::platform
