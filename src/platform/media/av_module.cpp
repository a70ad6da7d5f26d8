/*
 * Forwards each media call to the function table of a module that is mapped on demand. Opening a
 * writer, creating a converter and remuxing first ask `av_functions` for the table, then pass
 * their arguments through its pointer unchanged; a load failure comes back as the caller's own
 * error text.
 */
#include "platform/media/av_module.h"

#include <linux/videodev2.h>

#include "platform/process/shared_module.h"

namespace kestrova::platform {
namespace {

std::string load_error(const std::string& why) {
  return "cannot load the media module: " + why;
}

}  // namespace

std::expected<const AvFunctions*, std::string> av_functions() {
  // The local static runs the load once, and threads that arrive meanwhile wait for it. A failure
  // is kept like a success, so a failed load is not tried again in this process.
  static const auto loaded = module_table<AvFunctions>("kestrova-media.so", "kestrova_av_functions");
  return loaded;
}

std::expected<std::unique_ptr<H264FileWriter>, std::string> H264FileWriter::open(
    const H264FileConfig& config) {
  auto av = av_functions();
  if (!av) return std::unexpected(load_error(av.error()));
  return (*av)->open_h264_file_writer(config);
}

std::expected<std::unique_ptr<AacFileWriter>, std::string> AacFileWriter::open(const std::string& path) {
  auto av = av_functions();
  if (!av) return std::unexpected(load_error(av.error()));
  return (*av)->open_aac_file_writer(path);
}

// Answered here, without the module: the camera's format choice asks before anything is converted.
bool CameraFrameConverter::converts(std::uint32_t fourcc) {
  // A format added here also needs a case in `raw_format`, or the converter takes it for JPEG and
  // opens the MJPEG decoder.
  return fourcc == V4L2_PIX_FMT_MJPEG || fourcc == V4L2_PIX_FMT_JPEG || fourcc == V4L2_PIX_FMT_YUYV ||
         fourcc == V4L2_PIX_FMT_NV12;
}

std::expected<std::unique_ptr<CameraFrameConverter>, std::string> CameraFrameConverter::create(
    std::uint32_t fourcc, std::uint32_t width, std::uint32_t height) {
  auto av = av_functions();
  if (!av) return std::unexpected(load_error(av.error()));
  return (*av)->create_camera_frame_converter(fourcc, width, height);
}

std::expected<double, std::string> remux_media_file(const std::filesystem::path& input,
                                                    const std::filesystem::path& output) {
  auto av = av_functions();
  if (!av) return std::unexpected(load_error(av.error()));
  return (*av)->remux_media_file(input, output);
}

}  // namespace kestrova::platform
