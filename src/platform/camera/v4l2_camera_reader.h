#pragma once
// A camera read through V4L2 with memory-mapped buffers, in the camera's current format. Reads are
// asked for one at a time and answered on the reader's own thread through the sink, exactly once each.
// Any thread may ask; the sink is called only from the reader's thread.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera/camera_reader.h"
#include "platform/io/fd.h"
#include "platform/thread/joinable_thread.h"

namespace kestrova::platform {

class V4l2CameraReader {
 public:
  struct Format {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pixel_format = 0;  // V4L2 fourcc
  };

  // A format to set before streaming: pixel format and size, and the frame interval in seconds as a
  // fraction (0/0 leaves the rate alone).
  struct Request {
    Format format;
    std::uint32_t interval_numerator = 0;
    std::uint32_t interval_denominator = 0;
  };

  // Opens the device, sets `request` when given (the driver may adjust it: `format` tells), maps its
  // buffers and starts streaming. The sink must outlive the reader.
  [[nodiscard]] static std::expected<std::unique_ptr<V4l2CameraReader>, CameraReaderError> open(
      const std::string& device_path, std::shared_ptr<CameraReaderSink> sink,
      const std::optional<Request>& request = std::nullopt);
  ~V4l2CameraReader();  // stops the thread and the stream; pending reads are dropped unanswered
  V4l2CameraReader(const V4l2CameraReader&) = delete;
  V4l2CameraReader& operator=(const V4l2CameraReader&) = delete;

  [[nodiscard]] Format format() const { return format_; }
  // Asks for the next sample.
  void read_sample();
  // Drops the reads still asked for; the sink then hears `on_flush`.
  void flush();

 private:
  struct Mapping {
    void* address = nullptr;
    std::size_t length = 0;
  };
  V4l2CameraReader(UniqueFd fd, std::shared_ptr<CameraReaderSink> sink, Format format);
  void run();
  void read_once();

  UniqueFd fd_;                             // reader thread after start
  std::shared_ptr<CameraReaderSink> sink_;  // called on the reader thread only
  Format format_;
  std::vector<Mapping> mappings_;  // made before the thread starts, unmapped after it ends

  std::mutex lock_;
  std::condition_variable wake_;
  int pending_ = 0;           // guarded by lock_
  bool flush_asked_ = false;  // guarded by lock_
  bool stop_ = false;         // guarded by lock_
  JoinableThread thread_;     // the reader thread, joined by the destructor
};

}  // namespace kestrova::platform
