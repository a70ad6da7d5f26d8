#include "platform/media/file_output.h"

#include <cerrno>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/io/fd.h"

namespace kestrova::platform::media {
namespace {

constexpr int kBufferSize = 1 << 16;

struct FileSink {
  UniqueFd fd;
  int error = 0;            // the first failed write's AVERROR code: later writes are dropped
  std::int64_t header = 0;  // the file's length after the header
  std::int64_t whole = 0;   // the file's length after the last packet written whole
};

FileSink& sink_of(AVFormatContext* format) {
  return *static_cast<FileSink*>(format->pb->opaque);
}

int write_packet(void* opaque, std::uint8_t* buf, int size) {
  auto* sink = static_cast<FileSink*>(opaque);
  if (sink->error != 0) return sink->error;
  auto written = write_all(
      sink->fd.get(), std::string_view(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(size)));
  if (!written) {
    sink->error = AVERROR(written.error());
    return sink->error;
  }
  return size;
}

std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
  auto* sink = static_cast<FileSink*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    if (::fstat(sink->fd.get(), &st) != 0) return AVERROR(errno);
    return st.st_size;
  }
  const off_t at = ::lseek(sink->fd.get(), static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

}  // namespace

std::expected<void, std::string> open_new_output(AVFormatContext* format, const std::string& path) {
  auto fd = create_new_file(path.c_str());
  if (!fd) return std::unexpected(errno_text(fd.error()));
  auto sink = std::make_unique<FileSink>();
  sink->fd = std::move(*fd);
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (!buffer) return std::unexpected(errno_text(ENOMEM));
  AVIOContext* io = avio_alloc_context(buffer, kBufferSize, 1, sink.get(), nullptr, &write_packet, &seek);
  if (!io) {
    av_free(buffer);
    return std::unexpected(errno_text(ENOMEM));
  }
  sink.release();  // owned by the context from here, freed by close_output
  format->pb = io;
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  return {};
}

int write_fragmented_header(AVFormatContext* format) {
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
  av_dict_set(&options, "frag_duration", "1000000", 0);  // microseconds
  // Fragments are held in memory until they are cut, so this flushes once a fragment, not once a frame.
  format->flags |= AVFMT_FLAG_FLUSH_PACKETS;
  const int r = avformat_write_header(format, &options);
  av_dict_free(&options);
  if (r < 0) return r;
  avio_flush(format->pb);
  FileSink& sink = sink_of(format);
  if (sink.error != 0) return sink.error;
  sink.header = sink.whole = avio_tell(format->pb);
  return r;
}

void mark_whole(AVFormatContext* format) {
  FileSink& sink = sink_of(format);
  if (sink.error == 0 && format->pb->error == 0) sink.whole = avio_tell(format->pb);
}

OutputEnd close_output(AVFormatContext* format) {
  if (!format || !format->pb) return {};
  AVIOContext* io = format->pb;
  avio_flush(io);
  std::unique_ptr<FileSink> sink(static_cast<FileSink*>(io->opaque));
  OutputEnd end;
  end.error = sink->error != 0 ? sink->error : io->error;
  av_freep(&io->buffer);
  avio_context_free(&format->pb);
  if (end.error != 0 && sink->whole > 0) {
    // A fragment cut short would end the file in the middle of a box: readers stop there with an error.
    end.fragments_kept = ::ftruncate(sink->fd.get(), sink->whole) == 0 && sink->whole > sink->header;
  }
  if (::close(sink->fd.release()) != 0 && end.error == 0) end.error = AVERROR(errno);
  return end;
}

}  // namespace kestrova::platform::media
