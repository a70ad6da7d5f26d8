#pragma once
// A camera back end without hardware, for tests and benchmarks: cameras that draw a known picture with a
// frame counter at the chosen format, on the monotonic clock moved by an offset and jittered, and that
// fail on cue (a read failure, the end of the stream, a format change, the device unplugged, or reads
// that never complete). Every open is counted.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/camera/camera_device.h"

namespace kestrova::platform {

enum class SyntheticCameraFault {
  None,
  ReadFailure,   // the read completes with a failed status
  StreamEnd,     // the read completes flagged end-of-stream
  FormatChange,  // the read completes flagged media-type-changed, with a sample
  Removed,       // the read completes with ENODEV and the camera leaves the list, like an unplugged one
  BlockingRead,  // the read never completes (until a flush or the device goes away)
};

struct SyntheticCamera {
  CameraDeviceInfo info;
  std::vector<CameraFormat> formats;  // native formats, in order
  std::int64_t clock_offset = 0;      // 100 ns added to every sample time
  std::int64_t jitter = 0;            // 100 ns: each sample time moves by up to this much either way
  SyntheticCameraFault fault = SyntheticCameraFault::None;
  std::uint64_t fault_after_frames = 0;  // frames delivered before the fault strikes
  bool fails_to_open = false;
};

// The picture of frame `counter`: blue = x, green = y, red = counter (all modulo 256), alpha 255; the
// first 8 bytes hold the counter, little-endian, so a reader can tell frames apart.
[[nodiscard]] std::vector<std::uint8_t> synthetic_camera_picture(std::uint32_t width, std::uint32_t height,
                                                                 std::uint64_t counter);

class SyntheticCameraBackend final : public CameraBackend {
 public:
  explicit SyntheticCameraBackend(std::vector<SyntheticCamera> cameras);
  std::expected<std::vector<CameraDeviceInfo>, std::string> list_devices() override;
  std::expected<std::unique_ptr<CameraDevice>, CameraReaderError> open(
      const CameraDeviceInfo& device) override;
  // How many opens were asked for (failed ones included).
  [[nodiscard]] std::uint64_t open_count() const { return opens_.load(); }

 private:
  std::vector<SyntheticCamera> cameras_;
  std::vector<std::shared_ptr<std::atomic<bool>>> unplugged_;  // one per camera
  std::atomic<std::uint64_t> opens_{0};
};

}  // namespace kestrova::platform
