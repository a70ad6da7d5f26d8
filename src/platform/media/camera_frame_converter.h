#pragma once
// Turns a camera's native frames (MJPEG, YUYV, NV12) into BGRA rows of width * 4 bytes, top row first,
// through libavcodec's MJPEG decoder and libswscale. One owner thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kestrova::platform {

class CameraFrameConverter {
 public:
  // None when `fourcc` (a V4L2 pixel format) is not one we convert.
  [[nodiscard]] static bool converts(std::uint32_t fourcc);
  [[nodiscard]] static std::expected<std::unique_ptr<CameraFrameConverter>, std::string> create(
      std::uint32_t fourcc, std::uint32_t width, std::uint32_t height);
  virtual ~CameraFrameConverter() = default;
  CameraFrameConverter(const CameraFrameConverter&) = delete;
  CameraFrameConverter& operator=(const CameraFrameConverter&) = delete;

  // `out` is resized to width * height * 4. Errors name FFmpeg's text; a frame of another size than the
  // one given at creation is an error.
  [[nodiscard]] virtual std::expected<void, std::string> to_bgra(std::span<const std::uint8_t> frame,
                                                                 std::vector<std::uint8_t>& out) = 0;

 protected:
  CameraFrameConverter() = default;
};

}  // namespace kestrova::platform
