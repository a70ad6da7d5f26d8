/*
 * Streams frames from a V4L2 device into mapped buffers and answers counted read requests from one
 * thread. Callers only change pending_, flush_asked_ and stop_ under lock_ and wake the thread;
 * run sleeps until one of them is set, and read_once polls the device and answers at most one
 * read. The sink is called with lock_ released, so it may ask for the next read from inside its
 * callback. A dequeued buffer goes back to the driver after the sink returns, so sample bytes are
 * valid only during that call.
 */
#include "platform/camera/v4l2_camera_reader.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include "platform/camera/v4l2_ioctl.h"
#include "platform/thread/joinable_thread.h"

namespace kestrova::platform {
namespace {

constexpr std::uint32_t kBufferCount = 4;
constexpr int kPollMs = 100;  // how soon the thread notices a stop or a flush while a camera is silent

// A mapped V4L2 buffer handed to the sink for the length of one call.
class MappedSample final : public CameraSample {
 public:
  MappedSample(const std::uint8_t* data, std::size_t length) : data_(data), length_(length) {}
  std::expected<std::unique_ptr<CameraSampleBuffer>, CameraReaderError> contiguous_buffer() override {
    return std::make_unique<Buffer>(data_, length_);
  }

 private:
  class Buffer final : public CameraSampleBuffer {
   public:
    Buffer(const std::uint8_t* data, std::size_t length) : data_(data), length_(length) {}
    std::expected<std::span<const std::uint8_t>, CameraReaderError> lock() override {
      return std::span<const std::uint8_t>(data_, length_);
    }
    std::expected<void, CameraReaderError> unlock() override { return {}; }

   private:
    const std::uint8_t* data_;
    std::size_t length_;
  };
  const std::uint8_t* data_;
  std::size_t length_;
};

}  // namespace

std::expected<std::unique_ptr<V4l2CameraReader>, CameraReaderError> V4l2CameraReader::open(
    const std::string& device_path, std::shared_ptr<CameraReaderSink> sink,
    const std::optional<Request>& wanted) {
  UniqueFd fd(::open(device_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(error_from_errno(errno));

  v4l2_capability caps{};
  if (xioctl(fd.get(), VIDIOC_QUERYCAP, &caps) == -1) return std::unexpected(error_from_errno(errno));
  // The capabilities field covers the whole physical device, which may have several nodes;
  // device_caps, when the driver fills it, speaks for this node alone.
  const std::uint32_t device_caps =
      (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
  if (!(device_caps & V4L2_CAP_VIDEO_CAPTURE) || !(device_caps & V4L2_CAP_STREAMING)) {
    return std::unexpected(
        CameraReaderError{static_cast<std::uint32_t>(ENODEV), "The device is not a streaming camera"});
  }
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // Read even when a format is wanted, so that the fields not set below keep the driver's current
  // values.
  if (xioctl(fd.get(), VIDIOC_G_FMT, &fmt) == -1) return std::unexpected(error_from_errno(errno));
  if (wanted) {
    fmt.fmt.pix.width = wanted->format.width;
    fmt.fmt.pix.height = wanted->format.height;
    fmt.fmt.pix.pixelformat = wanted->format.pixel_format;
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    if (xioctl(fd.get(), VIDIOC_S_FMT, &fmt) == -1) return std::unexpected(error_from_errno(errno));
    if (wanted->interval_numerator != 0 && wanted->interval_denominator != 0) {
      v4l2_streamparm parm{};
      parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      parm.parm.capture.timeperframe = {wanted->interval_numerator, wanted->interval_denominator};
      (void)xioctl(fd.get(), VIDIOC_S_PARM, &parm);  // a camera with one rate refuses; its rate stands
    }
  }

  // By now fmt holds what the driver settled on, which may differ from what was wanted; format()
  // reports these values.
  std::unique_ptr<V4l2CameraReader> reader(new V4l2CameraReader(
      std::move(fd), std::move(sink), {fmt.fmt.pix.width, fmt.fmt.pix.height, fmt.fmt.pix.pixelformat}));
  const int device = reader->fd_.get();
  v4l2_requestbuffers request{};
  request.count = kBufferCount;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (xioctl(device, VIDIOC_REQBUFS, &request) == -1) return std::unexpected(error_from_errno(errno));
  // The driver writes back how many buffers it granted, which need not be kBufferCount. Each is
  // queued before streaming starts, so the first frames have somewhere to go.
  for (std::uint32_t i = 0; i < request.count; ++i) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = i;
    if (xioctl(device, VIDIOC_QUERYBUF, &buffer) == -1) return std::unexpected(error_from_errno(errno));
    void* address =
        ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, device, buffer.m.offset);
    if (address == MAP_FAILED) return std::unexpected(error_from_errno(errno));
    reader->mappings_.push_back({address, buffer.length});
    if (xioctl(device, VIDIOC_QBUF, &buffer) == -1) return std::unexpected(error_from_errno(errno));
  }
  v4l2_event_subscription subscription{};
  subscription.type = V4L2_EVENT_SOURCE_CHANGE;
  (void)xioctl(device, VIDIOC_SUBSCRIBE_EVENT, &subscription);  // cameras without the event never change
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(device, VIDIOC_STREAMON, &type) == -1) return std::unexpected(error_from_errno(errno));
  // Unnamed: one per opening. A thread the system refuses is the caller's error, with the system's text.
  auto started = start_joinable_thread({}, [raw = reader.get()] { raw->run(); });
  if (!started)
    return std::unexpected(CameraReaderError{static_cast<std::uint32_t>(EAGAIN), started.error()});
  // The thread may already be running here, which is fine because run never touches thread_.
  reader->thread_ = std::move(*started);
  return reader;
}

V4l2CameraReader::V4l2CameraReader(UniqueFd fd, std::shared_ptr<CameraReaderSink> sink, Format format)
    : fd_(std::move(fd)), sink_(std::move(sink)), format_(format) {}

// The thread must end before the mappings go, because a sample in the sink's hands points into
// them. The join can take a poll of up to 100 ms plus a sink call in progress. It must not run on
// the reader's own thread, which would then wait for itself.
V4l2CameraReader::~V4l2CameraReader() {
  {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
  if (fd_.valid()) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    (void)xioctl(fd_.get(), VIDIOC_STREAMOFF, &type);
  }
  for (const Mapping& m : mappings_) ::munmap(m.address, m.length);
}

void V4l2CameraReader::read_sample() {
  {
    std::lock_guard guard(lock_);
    ++pending_;
  }
  wake_.notify_all();
}

// Only sets a flag, so several flushes before the thread looks bring a single on_flush. Reads
// asked for in that gap are dropped too; wait for on_flush before asking again.
void V4l2CameraReader::flush() {
  {
    std::lock_guard guard(lock_);
    flush_asked_ = true;
  }
  wake_.notify_all();
}

void V4l2CameraReader::run() {
  while (true) {
    {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [&] { return stop_ || flush_asked_ || pending_ > 0; });
      // Stop is tested first, so a flush still waiting at destruction is not reported.
      if (stop_) return;
      if (flush_asked_) {
        flush_asked_ = false;
        pending_ = 0;
        guard.unlock();
        sink_->on_flush(0);
        continue;
      }
    }
    // The count is not lowered here but in read_once, when it answers; a pass that times out
    // leaves the read pending and the loop polls again.
    read_once();
  }
}

// Waits briefly for the device and answers at most one pending read.
void V4l2CameraReader::read_once() {
  pollfd watch{fd_.get(), POLLIN | POLLPRI, 0};
  const int ready = ::poll(&watch, 1, kPollMs);
  if (ready == 0 || (ready == -1 && errno == EINTR)) return;
  // Called before the sink in each branch, so a read asked for inside the callback adds to a count
  // that no longer holds the answered one.
  auto answered = [&] {
    std::lock_guard guard(lock_);
    if (pending_ > 0) --pending_;
  };
  if (ready == -1) {
    answered();
    sink_->on_read_sample(std::unexpected(error_from_errno(errno)), 0, 0, 0, nullptr);
    return;
  }
  // V4L2 announces events as priority data. A source change uses up one read, without a sample;
  // after another event the code goes on to look for a frame.
  if (watch.revents & POLLPRI) {
    v4l2_event event{};
    if (xioctl(fd_.get(), VIDIOC_DQEVENT, &event) == 0 && event.type == V4L2_EVENT_SOURCE_CHANGE) {
      answered();
      sink_->on_read_sample({}, 0, CameraMediaTypeChanged, 0, nullptr);
      return;
    }
  }
  // Errors and hang-ups go on to DQBUF as well, whose errno then tells the sink what happened.
  if (!(watch.revents & (POLLIN | POLLERR | POLLHUP))) return;

  v4l2_buffer buffer{};
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  if (xioctl(fd_.get(), VIDIOC_DQBUF, &buffer) == -1) {
    // The descriptor is non-blocking, so this only means that no frame is ready; the read stays
    // pending.
    if (errno == EAGAIN) return;
    const int error = errno;
    answered();
    sink_->on_read_sample(std::unexpected(error_from_errno(error)), 0, 0, 0, nullptr);
    return;
  }
  // 100-nanosecond units, as the recorder counts sample times.
  const std::int64_t sample_time =
      static_cast<std::int64_t>(buffer.timestamp.tv_sec) * 10'000'000 + buffer.timestamp.tv_usec * 10;
  const std::uint32_t flags = (buffer.flags & V4L2_BUF_FLAG_LAST) ? std::uint32_t{CameraEndOfStream} : 0u;
  answered();
  // An index without a mapping still answers the read, with no sample, so the caller is not left
  // waiting.
  if (buffer.index < mappings_.size()) {
    const Mapping& m = mappings_[buffer.index];
    // Compressed frames fill only part of a buffer, so the length is what the driver wrote, capped
    // at the mapped size to keep the span inside the mapping.
    MappedSample sample(static_cast<const std::uint8_t*>(m.address),
                        std::min<std::size_t>(buffer.bytesused, m.length));
    sink_->on_read_sample({}, 0, flags, sample_time, &sample);
  } else {
    sink_->on_read_sample({}, 0, flags, sample_time, nullptr);
  }
  (void)xioctl(fd_.get(), VIDIOC_QBUF, &buffer);  // back to the driver once the sink has copied it
}

}  // namespace kestrova::platform
