/*
 * Decodes the sound of a file into memory in one of two forms. Both public functions open the file
 * with `open_audio` and let `decode_frames` pull packets through the decoder, and they differ in
 * the callback that receives the frames. One copies samples out as floats at the file's own rate
 * and channel count; the other runs them through a resampler to a fixed stereo format. Every
 * object is local to the call, and the first error ends it without returning partial sound.
 */
#include "platform/media/audio_file_decoder.h"

#include <functional>
#include <memory>

#include "platform/media/ffmpeg_handles.h"

#include <sys/stat.h>

extern "C" {
#include <libswresample/swresample.h>
}

namespace kestrova::platform {
namespace {

using media::av_text;

constexpr int kPcmRate = 48'000;

struct ResamplerDeleter {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct InputDeleter {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};

// One sample of channel `c` at frame `i` as a float in -1 .. 1, for the formats decoders give.
float sample_at(const AVFrame& frame, int channels, int c, int i) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  // Planar formats hold one channel per plane, packed ones hold all channels in plane 0. In packed
  // stereo, frame 3 of channel 1 is at index 3 * 2 + 1 = 7.
  const int plane = planar ? c : 0;
  const int index = planar ? i : i * channels + c;
  // `extended_data` reaches every plane, also when a planar frame has more channels than the fixed
  // `data` array has room for.
  const std::uint8_t* data = frame.extended_data[plane];
  // The packed name of a planar format is the same sample type, so one case serves both layouts.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_FLT:
      return reinterpret_cast<const float*>(data)[index];
    case AV_SAMPLE_FMT_DBL:
      return static_cast<float>(reinterpret_cast<const double*>(data)[index]);
    case AV_SAMPLE_FMT_S16:
      return static_cast<float>(reinterpret_cast<const std::int16_t*>(data)[index]) / 32768.0f;
    case AV_SAMPLE_FMT_S32:
      return static_cast<float>(reinterpret_cast<const std::int32_t*>(data)[index]) / 2147483648.0f;
    case AV_SAMPLE_FMT_U8:
      // Unsigned samples have their silence at 128: 0 becomes -1.0, 128 becomes 0.0 and 255 about
      // 0.99.
      return (static_cast<float>(data[index]) - 128.0f) / 128.0f;
    default:
      return 0.0f;
  }
}

// The first audio stream of a file, opened for decoding.
struct OpenedAudio {
  std::unique_ptr<AVFormatContext, InputDeleter> input;
  std::unique_ptr<AVCodecContext, media::CodecDeleter> decoder;
  int stream = -1;
};

std::expected<OpenedAudio, std::string> open_audio(const std::filesystem::path& path) {
  // The demuxer would wait on a FIFO for a writer and read a device for ever.
  if (struct stat st{}; ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return std::unexpected("cannot open " + path.string() + ": not a regular file");
  // FFmpeg frees the context itself when opening fails, so ownership is taken only after success.
  AVFormatContext* raw_input = nullptr;
  if (int rc = avformat_open_input(&raw_input, path.c_str(), nullptr, nullptr); rc < 0) {
    return std::unexpected("cannot open " + path.string() + ": " + av_text(rc));
  }
  OpenedAudio opened;
  opened.input.reset(raw_input);
  // Reads ahead in the file to fill in stream parameters that the container's header may lack.
  if (int rc = avformat_find_stream_info(opened.input.get(), nullptr); rc < 0) {
    return std::unexpected("cannot read " + path.string() + ": " + av_text(rc));
  }
  const AVCodec* codec = nullptr;
  // With several audio streams FFmpeg chooses the one it ranks best. `codec` receives the decoder
  // found for it.
  opened.stream = av_find_best_stream(opened.input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (opened.stream < 0 || !codec) return std::unexpected("no audio in " + path.string());
  opened.decoder.reset(avcodec_alloc_context3(codec));
  if (!opened.decoder) return std::unexpected(std::string("out of memory"));
  if (int rc =
          avcodec_parameters_to_context(opened.decoder.get(), opened.input->streams[opened.stream]->codecpar);
      rc < 0) {
    return std::unexpected("bad audio parameters: " + av_text(rc));
  }
  if (int rc = avcodec_open2(opened.decoder.get(), codec, nullptr); rc < 0) {
    return std::unexpected("cannot open the decoder: " + av_text(rc));
  }
  // The callers need both to be positive: the channel count drives the copy loop and the rate is
  // the resampler's input rate.
  if (opened.decoder->ch_layout.nb_channels <= 0 || opened.decoder->sample_rate <= 0)
    return std::unexpected("no sample format in " + path.string());
  return opened;
}

// Hands every decoded frame of the stream to `take`, in order.
std::expected<void, std::string> decode_frames(
    OpenedAudio& opened, const std::function<std::expected<void, std::string>(const AVFrame&)>& take) {
  std::unique_ptr<AVPacket, media::PacketDeleter> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, media::FrameDeleter> frame(av_frame_alloc());
  if (!packet || !frame) return std::unexpected(std::string("out of memory"));
  // One packet may give several frames or none, so frames are taken until the decoder asks for
  // more input or reports its end.
  const auto drain = [&]() -> std::expected<void, std::string> {
    for (;;) {
      const int rc = avcodec_receive_frame(opened.decoder.get(), frame.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return std::unexpected("decoding failed: " + av_text(rc));
      auto taken = take(*frame);
      // The frame is reused, so its samples are valid only during the call to `take`, which must
      // copy what it needs.
      av_frame_unref(frame.get());
      if (!taken) return taken;
    }
  };
  for (int rc = 0; (rc = av_read_frame(opened.input.get(), packet.get())) >= 0;) {
    if (packet->stream_index == opened.stream) {
      const int sent = avcodec_send_packet(opened.decoder.get(), packet.get());
      av_packet_unref(packet.get());
      // A packet the decoder rejects as damaged is skipped and decoding goes on with the next;
      // other errors end it.
      if (sent < 0 && sent != AVERROR_INVALIDDATA)
        return std::unexpected("decoding failed: " + av_text(sent));
      // Emptying the decoder after every packet keeps room in it for the next one.
      if (auto ok = drain(); !ok) return ok;
    } else {
      av_packet_unref(packet.get());
    }
  }
  // A null packet marks the end of the input. Decoders that work with a delay then release their
  // last frames, which would otherwise be missing from the end of the sound.
  avcodec_send_packet(opened.decoder.get(), nullptr);
  return drain();
}

}  // namespace

std::expected<DecodedAudio, std::string> decode_audio_file(const std::filesystem::path& path) {
  auto opened = open_audio(path);
  if (!opened) return std::unexpected(opened.error());
  const int channels = opened->decoder->ch_layout.nb_channels;
  DecodedAudio audio{
      static_cast<std::uint32_t>(opened->decoder->sample_rate), static_cast<std::uint32_t>(channels), {}};
  // Appends frame by frame, channel by channel, so stereo comes out as left 0, right 0, left 1,
  // right 1.
  auto done = decode_frames(*opened, [&](const AVFrame& frame) -> std::expected<void, std::string> {
    for (int i = 0; i < frame.nb_samples; ++i) {
      for (int c = 0; c < channels; ++c) audio.samples.push_back(sample_at(frame, channels, c, i));
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return audio;
}

std::expected<std::vector<std::int16_t>, std::string> decode_audio_pcm48(const std::filesystem::path& path) {
  auto opened = open_audio(path);
  if (!opened) return std::unexpected(opened.error());
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  SwrContext* raw = nullptr;
  AVCodecContext& decoder = *opened->decoder;
  // One resampler does the whole conversion: sample type, channel layout and rate, from what the
  // opened decoder reports.
  if (int rc = swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_S16, kPcmRate, &decoder.ch_layout,
                                   decoder.sample_fmt, decoder.sample_rate, 0, nullptr);
      rc < 0) {
    return std::unexpected("cannot convert the sound: " + av_text(rc));
  }
  std::unique_ptr<SwrContext, ResamplerDeleter> resampler(raw);
  if (int rc = swr_init(resampler.get()); rc < 0)
    return std::unexpected("cannot convert the sound: " + av_text(rc));
  std::vector<std::int16_t> pcm;
  const auto convert = [&](const std::uint8_t** in, int count) -> std::expected<void, std::string> {
    // An upper bound on the frames this call can give, including input the resampler still holds.
    // For 1,024 frames at 44,100 Hz it is at least about 1,115.
    const int room = swr_get_out_samples(resampler.get(), count);
    if (room < 0) return std::unexpected("cannot convert the sound: " + av_text(room));
    const std::size_t at = pcm.size();
    pcm.resize(at + std::size_t(room) * 2);
    // Taken after the resize, which may move the buffer.
    std::uint8_t* out = reinterpret_cast<std::uint8_t*>(pcm.data() + at);
    const int made = swr_convert(resampler.get(), &out, room, in, count);
    if (made < 0) return std::unexpected("cannot convert the sound: " + av_text(made));
    // Cuts the unused room off again, so the next call appends right after the last real sample.
    // Each stereo frame is two values.
    pcm.resize(at + std::size_t(made) * 2);
    return {};
  };
  auto done = decode_frames(*opened, [&](const AVFrame& frame) {
    return convert(const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
  });
  if (!done) return std::unexpected(done.error());
  // With no input the resampler gives out the tail it kept back for its filter; without this call
  // the end of the sound would be lost.
  if (auto flushed = convert(nullptr, 0); !flushed) return std::unexpected(flushed.error());
  if (pcm.empty()) return std::unexpected("no sound in " + path.string());
  return pcm;
}

}  // namespace kestrova::platform
