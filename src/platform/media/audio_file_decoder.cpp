#include "platform/media/audio_file_decoder.h"

#include <memory>

#include "platform/media/ffmpeg_handles.h"

namespace kestrova::platform {
namespace {

using media::av_text;

struct InputDeleter {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};

// One sample of channel `c` at frame `i` as a float in -1 .. 1, for the formats decoders give.
float sample_at(const AVFrame& frame, int channels, int c, int i) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const int plane = planar ? c : 0;
  const int index = planar ? i : i * channels + c;
  const std::uint8_t* data = frame.extended_data[plane];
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
      return (static_cast<float>(data[index]) - 128.0f) / 128.0f;
    default:
      return 0.0f;
  }
}

}  // namespace

std::expected<DecodedAudio, std::string> decode_audio_file(const std::filesystem::path& path) {
  AVFormatContext* raw_input = nullptr;
  if (int rc = avformat_open_input(&raw_input, path.c_str(), nullptr, nullptr); rc < 0) {
    return std::unexpected("cannot open " + path.string() + ": " + av_text(rc));
  }
  std::unique_ptr<AVFormatContext, InputDeleter> input(raw_input);
  if (int rc = avformat_find_stream_info(input.get(), nullptr); rc < 0) {
    return std::unexpected("cannot read " + path.string() + ": " + av_text(rc));
  }
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream < 0 || !codec) return std::unexpected("no audio in " + path.string());
  std::unique_ptr<AVCodecContext, media::CodecDeleter> decoder(avcodec_alloc_context3(codec));
  if (!decoder) return std::unexpected(std::string("out of memory"));
  if (int rc = avcodec_parameters_to_context(decoder.get(), input->streams[stream]->codecpar); rc < 0) {
    return std::unexpected("bad audio parameters: " + av_text(rc));
  }
  if (int rc = avcodec_open2(decoder.get(), codec, nullptr); rc < 0) {
    return std::unexpected("cannot open the decoder: " + av_text(rc));
  }
  const int channels = decoder->ch_layout.nb_channels;
  if (channels <= 0 || decoder->sample_rate <= 0)
    return std::unexpected("no sample format in " + path.string());

  DecodedAudio audio{
      static_cast<std::uint32_t>(decoder->sample_rate), static_cast<std::uint32_t>(channels), {}};
  std::unique_ptr<AVPacket, media::PacketDeleter> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, media::FrameDeleter> frame(av_frame_alloc());
  if (!packet || !frame) return std::unexpected(std::string("out of memory"));
  const auto drain = [&]() -> std::expected<void, std::string> {
    for (;;) {
      const int rc = avcodec_receive_frame(decoder.get(), frame.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return std::unexpected("decoding failed: " + av_text(rc));
      for (int i = 0; i < frame->nb_samples; ++i) {
        for (int c = 0; c < channels; ++c) audio.samples.push_back(sample_at(*frame, channels, c, i));
      }
      av_frame_unref(frame.get());
    }
  };
  for (int rc = 0; (rc = av_read_frame(input.get(), packet.get())) >= 0;) {
    if (packet->stream_index == stream) {
      const int sent = avcodec_send_packet(decoder.get(), packet.get());
      av_packet_unref(packet.get());
      if (sent < 0 && sent != AVERROR_INVALIDDATA)
        return std::unexpected("decoding failed: " + av_text(sent));
      if (auto ok = drain(); !ok) return std::unexpected(ok.error());
    } else {
      av_packet_unref(packet.get());
    }
  }
  avcodec_send_packet(decoder.get(), nullptr);
  if (auto ok = drain(); !ok) return std::unexpected(ok.error());
  return audio;
}

}  // namespace kestrova::platform
