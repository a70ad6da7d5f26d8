/*
 * Turns camera frames, one per call, into packed BGRA of the size fixed at creation. Raw frames
 * are scaled straight from the caller's buffer, while JPEG ones are copied into a packet and
 * decoded first; both paths end in `State::convert`. The decoder, packet, frame and scaler are
 * kept between calls and changed without a lock, so one converter must not serve two threads at
 * once.
 */
#include "platform/media/av_module.h"

#include <linux/videodev2.h>

#include "platform/media/ffmpeg_handles.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace kestrova::platform {
namespace {

struct SwsDeleter {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// The raw layouts libswscale reads straight from the camera's buffer.
AVPixelFormat raw_format(std::uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
      return AV_PIX_FMT_YUYV422;
    case V4L2_PIX_FMT_NV12:
      return AV_PIX_FMT_NV12;
    default:
      return AV_PIX_FMT_NONE;
  }
}

// The FFmpeg side, built into the media module only.
class FfmpegCameraFrameConverter final : public CameraFrameConverter {
 public:
  struct State;
  explicit FfmpegCameraFrameConverter(std::unique_ptr<State> state) : state_(std::move(state)) {}
  ~FfmpegCameraFrameConverter() override;

  [[nodiscard]] std::expected<void, std::string> to_bgra(std::span<const std::uint8_t> frame,
                                                         std::vector<std::uint8_t>& out) override;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace

struct FfmpegCameraFrameConverter::State {
  std::uint32_t fourcc = 0;
  std::uint32_t width = 0, height = 0;
  // Null for raw formats, as are `decoded` and `packet`.
  std::unique_ptr<AVCodecContext, media::CodecDeleter> decoder;  // MJPEG only
  std::unique_ptr<AVFrame, media::FrameDeleter> decoded;
  std::unique_ptr<AVPacket, media::PacketDeleter> packet;
  std::unique_ptr<SwsContext, SwsDeleter> scale;  // remade when the decoded layout changes
  AVPixelFormat scale_from = AV_PIX_FMT_NONE;

  std::expected<void, std::string> convert(const std::uint8_t* const planes[], const int strides[],
                                           AVPixelFormat from, std::vector<std::uint8_t>& out) {
    // A failed setup leaves `scale` null, so the next frame tries again even when its format
    // equals `scale_from`.
    if (!scale || scale_from != from) {
      scale.reset(sws_getContext(static_cast<int>(width), static_cast<int>(height), from,
                                 static_cast<int>(width), static_cast<int>(height), AV_PIX_FMT_BGRA,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr));
      if (!scale) return std::unexpected(std::string("Failed to set up the camera frame conversion"));
      scale_from = from;
    }
    // Rows have no padding: 1280 x 720 gives a stride of 5,120 and 3,686,400 bytes. A caller that
    // passes the same vector again avoids a new allocation.
    out.resize(std::size_t{width} * height * 4);
    std::uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    int dst_stride[4] = {static_cast<int>(width) * 4, 0, 0, 0};
    sws_scale(scale.get(), planes, strides, 0, static_cast<int>(height), dst, dst_stride);
    return {};
  }
};

// Defined only here, where `State` is complete, because `unique_ptr` needs the whole type to
// delete it.
FfmpegCameraFrameConverter::~FfmpegCameraFrameConverter() = default;

std::expected<std::unique_ptr<CameraFrameConverter>, std::string> create_ffmpeg_camera_frame_converter(
    std::uint32_t fourcc, std::uint32_t width, std::uint32_t height) {
  if (!CameraFrameConverter::converts(fourcc) || width == 0 || height == 0) {
    return std::unexpected(std::string("Unsupported camera pixel format"));
  }
  auto s = std::make_unique<FfmpegCameraFrameConverter::State>();
  s->fourcc = fourcc;
  s->width = width;
  s->height = height;
  // Both JPEG codes have no raw layout, so they take this branch. An early return frees whatever
  // was allocated through the deleters.
  if (raw_format(fourcc) == AV_PIX_FMT_NONE) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (!codec) return std::unexpected(std::string("FFmpeg has no MJPEG decoder"));
    s->decoder.reset(avcodec_alloc_context3(codec));
    s->decoded.reset(av_frame_alloc());
    s->packet.reset(av_packet_alloc());
    if (!s->decoder || !s->decoded || !s->packet) return std::unexpected(std::string("Out of memory"));
    if (int r = avcodec_open2(s->decoder.get(), codec, nullptr); r < 0) {
      return std::unexpected("Failed to open the MJPEG decoder: " + media::av_text(r));
    }
  }
  return std::unique_ptr<CameraFrameConverter>(new FfmpegCameraFrameConverter(std::move(s)));
}

std::expected<void, std::string> FfmpegCameraFrameConverter::to_bgra(std::span<const std::uint8_t> frame,
                                                                     std::vector<std::uint8_t>& out) {
  State& s = *state_;
  const AVPixelFormat raw = raw_format(s.fourcc);
  if (raw != AV_PIX_FMT_NONE) {
    // Alignment 1 means rows without padding: 1280 x 720 needs 1,843,200 bytes as YUYV and
    // 1,382,400 as NV12. A longer frame is accepted and its tail ignored.
    const int needed =
        av_image_get_buffer_size(raw, static_cast<int>(s.width), static_cast<int>(s.height), 1);
    if (needed < 0 || frame.size() < static_cast<std::size_t>(needed)) {
      return std::unexpected(std::string("Camera returned a short frame"));
    }
    std::uint8_t* planes[4] = {};
    int strides[4] = {};
    // Only computes pointers into `frame`, copying nothing, so the buffer must stay valid until
    // `convert` returns. The alignment must match the size check above.
    av_image_fill_arrays(planes, strides, frame.data(), raw, static_cast<int>(s.width),
                         static_cast<int>(s.height), 1);
    return s.convert(planes, strides, raw, out);
  }
  // The decoder reads past the end of its input: give it a padded copy.
  if (int r = av_new_packet(s.packet.get(), static_cast<int>(frame.size())); r < 0) {
    return std::unexpected("Out of memory: " + media::av_text(r));
  }
  std::copy(frame.begin(), frame.end(), s.packet->data);
  int r = avcodec_send_packet(s.decoder.get(), s.packet.get());
  // The decoder holds its own reference to the data it still needs. Releasing ours before the
  // result is checked covers the failure path too, and leaves the packet empty for the next frame.
  av_packet_unref(s.packet.get());
  if (r < 0) return std::unexpected("Failed to decode the camera's JPEG frame: " + media::av_text(r));
  r = avcodec_receive_frame(s.decoder.get(), s.decoded.get());
  if (r < 0) return std::unexpected("Failed to decode the camera's JPEG frame: " + media::av_text(r));
  const AVFrame& f = *s.decoded;
  // The scaler is set up for the size given at creation, so a smaller picture would make it read
  // past the decoded planes.
  if (static_cast<std::uint32_t>(f.width) != s.width || static_cast<std::uint32_t>(f.height) != s.height) {
    av_frame_unref(s.decoded.get());
    return std::unexpected(std::string("Camera format changed during recording"));
  }
  // The JPEG itself decides its pixel format, which is why it is passed with each frame. The
  // planes belong to `decoded`, so it is released only after the conversion.
  auto done = s.convert(f.data, f.linesize, static_cast<AVPixelFormat>(f.format), out);
  av_frame_unref(s.decoded.get());
  return done;
}

}  // namespace kestrova::platform
