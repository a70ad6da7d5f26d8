#pragma once
// What the FFmpeg writers share: owners of FFmpeg's objects and the error text of a return code.
// Private to src/platform/media/.

#include <string>

#include <fmt/format.h>

#include "platform/media/file_output.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace kestrova::platform::media {

// FFmpeg's text with the code, e.g. "Invalid argument (-22)".
inline std::string av_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return fmt::format("{} ({})", buf, code);
}

struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
// Closes the output file too.
struct FormatDeleter {
  void operator()(AVFormatContext* f) const {
    if (!f) return;
    close_output(f);
    avformat_free_context(f);
  }
};

}  // namespace kestrova::platform::media
