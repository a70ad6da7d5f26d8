/*
 * Copies the audio and video packets of one media file into a newly created file without decoding
 * them. The public function claims the output name, hands both paths to copy_streams and deletes
 * the output if that fails. copy_streams declares an output stream for each stream it keeps,
 * writes the header, passes the packets on with rescaled times and ends with the trailer, the
 * order FFmpeg's muxers require.
 */
#include "platform/media/av_module.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <memory>
#include <system_error>
#include <vector>

#include "platform/media/ffmpeg_handles.h"

namespace kestrova::platform {
namespace {

using media::av_text;

struct InputDeleter {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};

std::expected<double, std::string> copy_streams(const std::filesystem::path& input,
                                                const std::filesystem::path& output) {
  AVFormatContext* raw_in = nullptr;
  if (int rc = avformat_open_input(&raw_in, input.c_str(), nullptr, nullptr); rc < 0)
    return std::unexpected(fmt::format("opening {}: {}", input.string(), av_text(rc)));
  // Wrapped only after success: avformat_open_input frees the context itself when it fails.
  std::unique_ptr<AVFormatContext, InputDeleter> in(raw_in);
  if (int rc = avformat_find_stream_info(in.get(), nullptr); rc < 0)
    return std::unexpected(fmt::format("reading {}: {}", input.string(), av_text(rc)));

  AVFormatContext* raw_out = nullptr;
  if (int rc = avformat_alloc_output_context2(&raw_out, nullptr, nullptr, output.c_str()); rc < 0)
    return std::unexpected(fmt::format("preparing {}: {}", output.string(), av_text(rc)));
  std::unique_ptr<AVFormatContext, media::FormatDeleter> out(raw_out);
  // Input stream index to output index, -1 for a dropped stream: video, subtitle, audio becomes 0,
  // -1, 1.
  std::vector<int> mapping(in->nb_streams, -1);
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    const AVCodecParameters* params = in->streams[i]->codecpar;
    if (params->codec_type != AVMEDIA_TYPE_VIDEO && params->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    AVStream* stream = avformat_new_stream(out.get(), nullptr);
    if (!stream) return std::unexpected("out of memory");
    if (int rc = avcodec_parameters_copy(stream->codecpar, params); rc < 0)
      return std::unexpected(fmt::format("copying a stream: {}", av_text(rc)));
    // The tag belongs to the input's container; zero lets the muxer pick one valid for the
    // output's.
    stream->codecpar->codec_tag = 0;
    stream->time_base = in->streams[i]->time_base;
    mapping[i] = stream->index;
  }
  if (out->nb_streams == 0) return std::unexpected(fmt::format("{} holds no audio or video", input.string()));
  if (int rc = avio_open(&out->pb, output.c_str(), AVIO_FLAG_WRITE); rc < 0)
    return std::unexpected(fmt::format("opening {}: {}", output.string(), av_text(rc)));
  if (int rc = avformat_write_header(out.get(), nullptr); rc < 0)
    return std::unexpected(fmt::format("writing {}: {}", output.string(), av_text(rc)));

  std::unique_ptr<AVPacket, media::PacketDeleter> packet(av_packet_alloc());
  if (!packet) return std::unexpected("out of memory");
  double seconds = 0;
  for (;;) {
    const int rc = av_read_frame(in.get(), packet.get());
    if (rc == AVERROR_EOF) break;
    // A cut-off last fragment ends the copy: what came before it is kept.
    if (rc < 0) break;
    const int target = mapping[static_cast<std::size_t>(packet->stream_index)];
    if (target < 0) {
      av_packet_unref(packet.get());
      continue;
    }
    const AVRational from = in->streams[packet->stream_index]->time_base;
    // Read after the header is written, because the muxer may replace the time base asked for
    // above.
    const AVRational to = out->streams[target]->time_base;
    if (packet->pts != AV_NOPTS_VALUE) {
      // Packets come in decode order and from several streams, so the largest end time is kept,
      // not the last. With a 1/90000 time base, pts 90000 and duration 3000 end at about 1.033 s.
      // This must precede the rescale, as it uses the input's time base.
      const double end = static_cast<double>(packet->pts + packet->duration) * av_q2d(from);
      if (end > seconds) seconds = end;
    }
    av_packet_rescale_ts(packet.get(), from, to);
    packet->stream_index = target;
    packet->pos = -1;
    // The call takes over the packet's reference and leaves it blank, so only skipped packets need
    // an explicit unref.
    if (int written = av_interleaved_write_frame(out.get(), packet.get()); written < 0)
      return std::unexpected(fmt::format("writing {}: {}", output.string(), av_text(written)));
  }
  if (int rc = av_write_trailer(out.get()); rc < 0)
    return std::unexpected(fmt::format("finishing {}: {}", output.string(), av_text(rc)));
  // Closed explicitly so that an error in flushing the last bytes fails the copy.
  if (int rc = avio_closep(&out->pb); rc < 0)
    return std::unexpected(fmt::format("closing {}: {}", output.string(), av_text(rc)));
  return seconds;
}

}  // namespace

std::expected<double, std::string> remux_media_file_with_ffmpeg(const std::filesystem::path& input,
                                                                const std::filesystem::path& output) {
  // Claimed first, exclusively and without following a link, so nothing already there is replaced; the
  // muxer then writes into the file we made.
  const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(fmt::format("creating {}: {}", output.string(), std::strerror(errno)));
  ::close(fd);
  auto copied = copy_streams(input, output);
  // Reached only for a file created above; a name that already existed returned earlier and is
  // left alone.
  if (!copied) ::unlink(output.c_str());
  return copied;
}

}  // namespace kestrova::platform
