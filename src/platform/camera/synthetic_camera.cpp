/*
 * Plays cameras without hardware: a back end over a fixed list of configured cameras, whose
 * devices make numbered pictures on a thread of their own and can act out a configured fault. The
 * owner's calls leave counts and flags under lock_ and wake that thread; run() keeps the frame
 * rate, uses up one pending read per frame and answers it through the sink with the lock released.
 * Back end and devices share one unplugged flag per camera, so a camera that reports its removal
 * also disappears from listing and opening.
 */
#include "platform/camera/synthetic_camera.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <span>

#include "platform/thread/joinable_thread.h"

namespace kestrova::platform {
namespace {

std::int64_t monotonic_100ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
             .count() /
         100;
}

class HeldSample final : public CameraSample {
 public:
  // Borrows the bytes, as do the buffers made from it, so the picture must outlive the sink call.
  explicit HeldSample(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::expected<std::unique_ptr<CameraSampleBuffer>, CameraReaderError> contiguous_buffer() override {
    return std::make_unique<Buffer>(bytes_);
  }

 private:
  class Buffer final : public CameraSampleBuffer {
   public:
    explicit Buffer(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::expected<std::span<const std::uint8_t>, CameraReaderError> lock() override { return bytes_; }
    std::expected<void, CameraReaderError> unlock() override { return {}; }

   private:
    std::span<const std::uint8_t> bytes_;
  };
  std::span<const std::uint8_t> bytes_;
};

class SyntheticDevice final : public CameraDevice {
 public:
  SyntheticDevice(SyntheticCamera camera, std::shared_ptr<std::atomic<bool>> unplugged)
      : camera_(std::move(camera)), unplugged_(std::move(unplugged)) {}
  ~SyntheticDevice() override {
    {
      // Set under the lock so the thread cannot miss it between testing its condition and going to
      // sleep. run() tests stop_ first, so pending reads go unanswered.
      std::lock_guard guard(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  std::vector<CameraFormat> native_formats() override { return camera_.formats; }

  std::expected<CameraFormat, CameraReaderError> start(const CameraFormat& format,
                                                       std::shared_ptr<CameraReaderSink> sink) override {
    bool offered = false;
    for (const CameraFormat& f : camera_.formats) offered = offered || f == format;
    if (!offered || format.rate_numerator == 0 || format.rate_denominator == 0) {
      return std::unexpected(CameraReaderError{static_cast<std::uint32_t>(EINVAL), std::strerror(EINVAL)});
    }
    // The thread runs until the destructor stops it, so a device can be started once.
    if (thread_.joinable()) {
      return std::unexpected(CameraReaderError{static_cast<std::uint32_t>(EBUSY), std::strerror(EBUSY)});
    }
    format_ = format;
    sink_ = std::move(sink);
    // Unnamed, as the real reader's thread. A thread the system refuses is the caller's error.
    auto started = start_joinable_thread({}, [this] { run(); });
    // thread_ is still empty here, so the caller may try start() again.
    if (!started)
      return std::unexpected(CameraReaderError{static_cast<std::uint32_t>(EAGAIN), started.error()});
    thread_ = std::move(*started);
    return format_;
  }

  void read_sample() override {
    {
      std::lock_guard guard(lock_);
      ++pending_;
    }
    wake_.notify_all();
  }

  void flush() override {
    {
      std::lock_guard guard(lock_);
      flush_asked_ = true;
    }
    wake_.notify_all();
  }

 private:
  void run() {
    // At 30000/1001 frames per second this is 33,366,666 ns.
    const auto interval = std::chrono::nanoseconds(std::int64_t{1'000'000'000} * format_.rate_denominator /
                                                   format_.rate_numerator);
    // The fixed seed makes the jitter repeat from run to run.
    std::mt19937_64 random(0x6b657374);
    // When the next frame is due; the first is due at once. After a 200 ms stall at 30 frames per
    // second, the limit below moves it to 33 ms ago instead of 167 ms ago, so two frames follow at
    // once rather than six.
    auto next = std::chrono::steady_clock::now();
    std::uint64_t delivered = 0;
    std::vector<std::uint8_t> picture;
    for (;;) {
      std::unique_lock guard(lock_);
      // A pending read does not end the wait: it is answered when the next frame is due, as with a
      // running camera.
      wake_.wait_until(guard, next, [&] { return stop_ || flush_asked_; });
      if (stop_) return;
      if (flush_asked_) {
        flush_asked_ = false;
        // Also drops reads asked for after flush() but before this thread got here. Several
        // flushes in that time are answered by one on_flush.
        pending_ = 0;
        // Released before the sink is called, so the sink can ask for the next read without
        // deadlocking on lock_.
        guard.unlock();
        sink_->on_flush(0);
        continue;
      }
      if (std::chrono::steady_clock::now() < next) continue;
      // The camera runs whether or not anyone reads; a frame nobody asked for is lost, and a thread that
      // fell behind does not burst to catch up.
      next = std::max(next + interval, std::chrono::steady_clock::now() - interval);
      // `delivered` counts answered reads, not elapsed frames: with fault_after_frames at 3, three
      // pictures arrive and the fourth answer is the fault. The count does not go back, so later
      // reads meet the fault as well.
      const bool faulted =
          camera_.fault != SyntheticCameraFault::None && delivered >= camera_.fault_after_frames;
      // A blocking read stays pending while the thread keeps responding to stop and flush.
      if (pending_ == 0 || (faulted && camera_.fault == SyntheticCameraFault::BlockingRead)) continue;
      --pending_;
      guard.unlock();

      std::int64_t time = monotonic_100ns() + camera_.clock_offset;
      if (camera_.jitter > 0) {
        // A jitter of 3 gives random() % 7, so 0 to 6, less 3: an even spread from -3 to 3. It
        // shifts the reported time, not the pace.
        time += static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(2 * camera_.jitter + 1)) -
                camera_.jitter;
      }
      if (faulted) {
        deliver_fault(time, delivered);
      } else {
        picture = synthetic_camera_picture(format_.width, format_.height, delivered);
        HeldSample sample(picture);
        sink_->on_read_sample({}, 0, 0, time, &sample);
      }
      ++delivered;
    }
  }

  void deliver_fault(std::int64_t time, std::uint64_t counter) {
    switch (camera_.fault) {
      case SyntheticCameraFault::ReadFailure:
        sink_->on_read_sample(
            std::unexpected(CameraReaderError{static_cast<std::uint32_t>(EIO), std::strerror(EIO)}), 0, 0,
            time, nullptr);
        break;
      case SyntheticCameraFault::Removed:
        // Set before the sink hears of it, so whoever lists the cameras in response no longer
        // finds this one.
        unplugged_->store(true);
        sink_->on_read_sample(
            std::unexpected(CameraReaderError{static_cast<std::uint32_t>(ENODEV), std::strerror(ENODEV)}), 0,
            0, time, nullptr);
        break;
      case SyntheticCameraFault::StreamEnd:
        sink_->on_read_sample({}, 0, CameraEndOfStream, time, nullptr);
        break;
      case SyntheticCameraFault::FormatChange: {
        const auto picture = synthetic_camera_picture(format_.width, format_.height, counter);
        HeldSample sample(picture);
        sink_->on_read_sample({}, 0, CameraMediaTypeChanged, time, &sample);
        break;
      }
      case SyntheticCameraFault::None:
      case SyntheticCameraFault::BlockingRead:
        break;
    }
  }

  SyntheticCamera camera_;
  std::shared_ptr<std::atomic<bool>> unplugged_;
  CameraFormat format_;                     // set before the thread starts
  std::shared_ptr<CameraReaderSink> sink_;  // set before the thread starts; called on it only

  std::mutex lock_;
  std::condition_variable wake_;
  int pending_ = 0;           // guarded by lock_
  bool flush_asked_ = false;  // guarded by lock_
  bool stop_ = false;         // guarded by lock_
  JoinableThread thread_;     // joined by the destructor
};

}  // namespace

std::vector<std::uint8_t> synthetic_camera_picture(std::uint32_t width, std::uint32_t height,
                                                   std::uint64_t counter) {
  std::vector<std::uint8_t> bytes(std::size_t{width} * height * 4);
  std::uint8_t* p = bytes.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      *p++ = static_cast<std::uint8_t>(x);
      *p++ = static_cast<std::uint8_t>(y);
      *p++ = static_cast<std::uint8_t>(counter);
      *p++ = 255;
    }
  }
  // The counter, lowest byte first, replaces the first two pixels: 258 is stored as 2, 1 and six
  // zeros. This identifies a frame beyond the 256 values the third byte of a pixel can show.
  for (std::size_t i = 0; i < 8 && i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(counter >> (8 * i));
  return bytes;
}

SyntheticCameraBackend::SyntheticCameraBackend(std::vector<SyntheticCamera> cameras)
    : cameras_(std::move(cameras)) {
  // One flag per camera at the same index; shared ownership lets a device outlive the back end.
  for (std::size_t i = 0; i < cameras_.size(); ++i)
    unplugged_.push_back(std::make_shared<std::atomic<bool>>(false));
}

std::expected<std::vector<CameraDeviceInfo>, std::string> SyntheticCameraBackend::list_devices() {
  std::vector<CameraDeviceInfo> out;
  for (std::size_t i = 0; i < cameras_.size(); ++i) {
    if (!unplugged_[i]->load()) out.push_back(cameras_[i].info);
  }
  return out;
}

std::expected<std::unique_ptr<CameraDevice>, CameraReaderError> SyntheticCameraBackend::open(
    const CameraDeviceInfo& device) {
  // Counts attempts, including those that fail below.
  opens_.fetch_add(1);
  for (std::size_t i = 0; i < cameras_.size(); ++i) {
    const SyntheticCamera& c = cameras_[i];
    if (c.info.id != device.id || unplugged_[i]->load()) continue;
    if (c.fails_to_open) {
      return std::unexpected(CameraReaderError{static_cast<std::uint32_t>(EBUSY), std::strerror(EBUSY)});
    }
    // An unplugged camera was skipped above and ends in ENODEV like an unknown id.
    return std::make_unique<SyntheticDevice>(c, unplugged_[i]);
  }
  return std::unexpected(CameraReaderError{static_cast<std::uint32_t>(ENODEV), std::strerror(ENODEV)});
}

}  // namespace kestrova::platform
