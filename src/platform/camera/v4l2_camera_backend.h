#pragma once
// The V4L2 camera back end: capture nodes as `list_v4l2_cameras` finds them, their MJPEG, YUYV and NV12
// formats from ENUM_FMT, ENUM_FRAMESIZES and ENUM_FRAMEINTERVALS (an interval is an inverted rate), and
// frames converted to BGRA on the reader's thread. Sample times are the buffers' CLOCK_MONOTONIC stamps.

#include "platform/camera/camera_device.h"

namespace kestrova::platform {

class V4l2CameraBackend final : public CameraBackend {
 public:
  std::expected<std::vector<CameraDeviceInfo>, std::string> list_devices() override;
  std::expected<std::unique_ptr<CameraDevice>, CameraReaderError> open(
      const CameraDeviceInfo& device) override;
};

}  // namespace kestrova::platform
