/*
 * Turns V4L2 capture nodes into camera devices that deliver BGRA frames. Opening a camera only
 * lists the formats the converter can handle; the stream begins in start, which opens the node a
 * second time through V4l2CameraReader. Frames then pass on the reader's thread to ConvertingSink,
 * which converts each one into a single reused buffer and hands it to the caller's sink within the
 * same call.
 */
#include "platform/camera/v4l2_camera_backend.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "platform/camera/v4l2_camera_reader.h"
#include "platform/camera/v4l2_ioctl.h"
#include "platform/io/fd.h"
#include "platform/media/camera_frame_converter.h"

namespace kestrova::platform {
namespace {

// Pairs the format callers see with the pixel format code that start must ask the driver for; the
// CameraFormat built here is given only a size and a rate.
struct NativeFormat {
  CameraFormat format;
  std::uint32_t fourcc = 0;
};

// Rates of one size: discrete intervals each, a stepwise range by its fastest rate.
void add_rates(int fd, std::uint32_t fourcc, std::uint32_t width, std::uint32_t height,
               std::vector<NativeFormat>& out) {
  v4l2_frmivalenum interval{};
  interval.pixel_format = fourcc;
  interval.width = width;
  interval.height = height;
  for (interval.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
    const v4l2_fract f =
        interval.type == V4L2_FRMIVAL_TYPE_DISCRETE ? interval.discrete : interval.stepwise.min;
    // The interval is seconds per frame, so swapping its halves gives the rate: 1/30 s is stored
    // as 30/1.
    out.push_back({{width, height, f.denominator, f.numerator}, fourcc});
    // One entry describes the whole range, so there is no next index to ask for.
    if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
  }
}

// Walks pixel formats, then sizes, then rates, each until the driver refuses the next index. The
// driver's order is kept, and start relies on it when entries look alike.
std::vector<NativeFormat> enumerate_formats(int fd) {
  std::vector<NativeFormat> out;
  v4l2_fmtdesc desc{};
  desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (desc.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
    if (!CameraFrameConverter::converts(desc.pixelformat)) continue;
    v4l2_frmsizeenum size{};
    size.pixel_format = desc.pixelformat;
    for (size.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        add_rates(fd, desc.pixelformat, size.discrete.width, size.discrete.height, out);
        continue;
      }
      // A range: its largest size, and 1280x720 when the range holds it.
      const auto& s = size.stepwise;
      add_rates(fd, desc.pixelformat, s.max_width, s.max_height, out);
      if (s.min_width <= 1280 && s.max_width >= 1280 && s.min_height <= 720 && s.max_height >= 720) {
        add_rates(fd, desc.pixelformat, 1280, 720, out);
      }
      break;
    }
  }
  return out;
}

// Hands the reader's frames on as BGRA; runs on the reader's thread.
class ConvertingSink final : public CameraReaderSink {
 public:
  ConvertingSink(std::shared_ptr<CameraReaderSink> next, std::unique_ptr<CameraFrameConverter> converter)
      : next_(std::move(next)), converter_(std::move(converter)) {}

  void on_read_sample(const std::expected<void, CameraReaderError>& status, std::uint32_t stream_index,
                      std::uint32_t stream_flags, std::int64_t sample_time, CameraSample* sample) override {
    // Failures, empty answers and reads flagged as the end or a format change go on untouched, so
    // a sample that comes with such a flag is still in the camera's own format.
    if (!status || sample == nullptr || (stream_flags & (CameraEndOfStream | CameraMediaTypeChanged))) {
      next_->on_read_sample(status, stream_index, stream_flags, sample_time, sample);
      return;
    }
    auto converted = convert(*sample);
    // A frame that does not convert still answers its read, as a failure without a sample.
    if (!converted) {
      next_->on_read_sample(std::unexpected(converted.error()), stream_index, stream_flags, sample_time,
                            nullptr);
      return;
    }
    // Borrows bgra_, so the next sink must copy the bytes before it returns; the following frame
    // overwrites them.
    BgraSample bgra(bgra_);
    next_->on_read_sample(status, stream_index, stream_flags, sample_time, &bgra);
  }
  void on_flush(std::uint32_t stream_index) override { next_->on_flush(stream_index); }

 private:
  class BgraSample final : public CameraSample {
   public:
    explicit BgraSample(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    std::expected<std::unique_ptr<CameraSampleBuffer>, CameraReaderError> contiguous_buffer() override {
      return std::make_unique<Buffer>(bytes_);
    }

   private:
    struct Buffer final : CameraSampleBuffer {
      explicit Buffer(std::span<const std::uint8_t> b) : bytes(b) {}
      std::expected<std::span<const std::uint8_t>, CameraReaderError> lock() override { return bytes; }
      std::expected<void, CameraReaderError> unlock() override { return {}; }
      std::span<const std::uint8_t> bytes;
    };
    const std::vector<std::uint8_t>& bytes_;
  };

  std::expected<void, CameraReaderError> convert(CameraSample& sample) {
    auto buffer = sample.contiguous_buffer();
    if (!buffer) return std::unexpected(buffer.error());
    auto locked = (*buffer)->lock();
    if (!locked) return std::unexpected(locked.error());
    // The result waits in done until the buffer is unlocked, so a failed conversion releases it as
    // well.
    auto done = converter_->to_bgra(*locked, bgra_);
    (void)(*buffer)->unlock();
    if (!done) return std::unexpected(CameraReaderError{static_cast<std::uint32_t>(EIO), done.error()});
    return {};
  }

  std::shared_ptr<CameraReaderSink> next_;
  std::unique_ptr<CameraFrameConverter> converter_;
  std::vector<std::uint8_t> bgra_;  // reused for every frame
};

class V4l2Device final : public CameraDevice {
 public:
  V4l2Device(std::string node, std::vector<NativeFormat> formats)
      : node_(std::move(node)), formats_(std::move(formats)) {}

  std::vector<CameraFormat> native_formats() override {
    std::vector<CameraFormat> out;
    for (const NativeFormat& f : formats_) out.push_back(f.format);
    return out;
  }

  // Succeeds at most once, since reader_ is never cleared afterwards. A failed attempt leaves it
  // null, so another format can still be tried.
  std::expected<CameraFormat, CameraReaderError> start(const CameraFormat& format,
                                                       std::shared_ptr<CameraReaderSink> sink) override {
    const NativeFormat* native = nullptr;
    // The first match wins: if two pixel formats both offer 640x480 at 30/1, the one the driver
    // listed first is used.
    for (const NativeFormat& f : formats_) {
      if (f.format == format) {
        native = &f;
        break;
      }
    }
    if (!native || reader_) return std::unexpected(error_from_errno(EINVAL));
    // The rate is turned back into an interval: 30/1 is asked for as 1/30 s.
    V4l2CameraReader::Request request{
        {format.width, format.height, native->fourcc}, format.rate_denominator, format.rate_numerator};
    // The converter learns the size the driver settled on only once the reader is open; it is made for
    // the asked size and a different size shows as a format change.
    auto converter = CameraFrameConverter::create(native->fourcc, format.width, format.height);
    if (!converter)
      return std::unexpected(CameraReaderError{static_cast<std::uint32_t>(EINVAL), converter.error()});
    auto converting = std::make_shared<ConvertingSink>(std::move(sink), std::move(*converter));
    auto reader = V4l2CameraReader::open(node_, converting, request);
    if (!reader) return std::unexpected(reader.error());
    const auto active = (*reader)->format();
    // The driver may settle on another size or pixel format than asked, which the converter was
    // not made for. Returning here destroys the reader, and with it the stream and its thread.
    if (active.width != format.width || active.height != format.height ||
        active.pixel_format != native->fourcc) {
      return std::unexpected(error_from_errno(EINVAL));
    }
    reader_ = std::move(*reader);
    return format;
  }

  void read_sample() override {
    if (reader_) reader_->read_sample();
  }
  void flush() override {
    if (reader_) reader_->flush();
  }

 private:
  std::string node_;
  std::vector<NativeFormat> formats_;
  std::unique_ptr<V4l2CameraReader> reader_;
};

}  // namespace

std::expected<std::vector<CameraDeviceInfo>, std::string> V4l2CameraBackend::list_devices() {
  return list_v4l2_cameras();
}

std::expected<std::unique_ptr<CameraDevice>, CameraReaderError> V4l2CameraBackend::open(
    const CameraDeviceInfo& device) {
  // Needed only while the formats are listed; the device keeps the path and opens its own
  // descriptor in start.
  UniqueFd fd(::open(device.node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(error_from_errno(errno));
  return std::make_unique<V4l2Device>(device.node, enumerate_formats(fd.get()));
}

std::shared_ptr<CameraBackend> make_camera_backend() {
  return std::make_shared<V4l2CameraBackend>();
}

}  // namespace kestrova::platform
