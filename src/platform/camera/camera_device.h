#pragma once
// The seam between the camera track and a camera back end: the cameras a back end knows, their native
// formats, and a stream of BGRA frames at one chosen format, read one sample at a time through a
// `CameraReaderSink`. The daemon links exactly one back end (V4L2; a synthetic one in test builds).
//
// Sample times are 100-nanosecond units of the monotonic clock, so a camera's clock is the recording's.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/camera/camera_reader.h"
#include "platform/camera/v4l2_devices.h"

namespace kestrova::platform {

// A frame size and a frame rate of numerator / denominator frames per second.
struct CameraFormat {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t rate_numerator = 0;
  std::uint32_t rate_denominator = 0;
  bool operator==(const CameraFormat&) const = default;
};

// One opened camera. One owner thread calls everything but the sink, which runs on the device's own
// thread; the sink must outlive the device.
class CameraDevice {
 public:
  virtual ~CameraDevice() = default;  // stops the stream; reads still asked for are dropped unanswered
  // In the device's order; formats it cannot describe are left out.
  [[nodiscard]] virtual std::vector<CameraFormat> native_formats() = 0;
  // Starts the stream at `format` and answers the format the device settled on. Frames are BGRA,
  // width * 4 bytes per row, top row first.
  [[nodiscard]] virtual std::expected<CameraFormat, CameraReaderError> start(
      const CameraFormat& format, std::shared_ptr<CameraReaderSink> sink) = 0;
  // Asks for the next sample; answered once through the sink.
  virtual void read_sample() = 0;
  // Drops the reads still asked for; the sink then hears `on_flush`.
  virtual void flush() = 0;
};

class CameraBackend {
 public:
  virtual ~CameraBackend() = default;
  // The cameras in the back end's order; an empty list is no error. Any thread.
  [[nodiscard]] virtual std::expected<std::vector<CameraDeviceInfo>, std::string> list_devices() = 0;
  [[nodiscard]] virtual std::expected<std::unique_ptr<CameraDevice>, CameraReaderError> open(
      const CameraDeviceInfo& device) = 0;
};

// The back end this program was linked with: V4L2 in the product, the synthetic one in test builds.
[[nodiscard]] std::shared_ptr<CameraBackend> make_camera_backend();

}  // namespace kestrova::platform
