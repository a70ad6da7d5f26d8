/*
 * Records 16-bit stereo sound into a fragmented audio file through FFmpeg. Opening builds the
 * state in a fixed order: container, AAC stream, file on disk, header. After that `write` passes
 * samples to the AAC stream, which calls back into the state with finished packets for the muxer.
 * `finish` drains the encoder, writes the trailer and closes the file, after which the writer
 * refuses further calls to `write` and `finish`.
 */
#include "platform/media/av_module.h"

#include <fmt/format.h>

#include "platform/media/aac_stream.h"
#include "platform/media/ffmpeg_handles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace kestrova::platform {
namespace {

using media::av_text;
using media::FormatDeleter;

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
  // Declared before `aac` so that it is destroyed after it: the AAC stream keeps a pointer to a
  // stream this context owns.
  std::unique_ptr<AVFormatContext, FormatDeleter> format;
  std::unique_ptr<media::AacStream> aac;
  std::uint64_t written = 0;
  bool finished = false;
  bool fragments_kept = false;

  std::expected<void, std::string> write_packet(AVPacket& packet) {
    const int r = av_interleaved_write_frame(format.get(), &packet);
    if (r < 0) return std::unexpected(fmt::format("Failed to write AAC sample: {}", av_text(r)));
    // Reached only when the muxer took the packet, so a failed write does not move the mark.
    media::mark_whole(format.get());
    return {};
  }
  media::AacStream::PacketSink sink() {
    // The sink holds a plain pointer to this state, so it must not outlive it. Callers make one
    // for a single call.
    return [this](AVPacket& packet) { return write_packet(packet); };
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
  // The stream has to be added before the header is written, because the header describes the
  // container's streams.
  auto aac = media::AacStream::add(s->format.get(), 192'000);
  if (!aac) return std::unexpected(aac.error());
  s->aac = std::move(*aac);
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
  // Counts frames as they are handed in, so those still waiting for a full encoder frame are
  // included.
  s.written += frames;
  return s.aac->write(samples, frames, s.sink());
}

std::expected<void, std::string> FfmpegAacFileWriter::finish() {
  State& s = *state_;
  if (s.finished) return std::unexpected(std::string("AAC sink writer is unavailable"));
  // Set before the work starts, so a second `finish` or a late `write` is refused even when this
  // one fails.
  s.finished = true;
  // Wrapped in a lambda so that a failed flush or trailer returns to this point and the file is
  // still closed below.
  auto written = [&]() -> std::expected<void, std::string> {
    if (auto done = s.aac->flush(s.sink()); !done) return done;
    const int r = av_write_trailer(s.format.get());
    if (r < 0) return std::unexpected(fmt::format("Failed to finalize AAC recording: {}", av_text(r)));
    return {};
  }();
  const media::OutputEnd closed = media::close_output(s.format.get());
  s.fragments_kept = closed.fragments_kept;
  // The earlier error wins over one from closing, as it is nearer to the cause.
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
