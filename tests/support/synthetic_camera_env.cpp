// The camera back end of test builds: synthetic cameras described by KESTROVA_TEST_CAMERAS, a JSON array
// of {"id", "name", "formats": [[width, height, rate numerator, rate denominator], ...], "clockOffset",
// "jitter" (100 ns), "fault": "readFailure" | "streamEnd" | "formatChange" | "removed" | "blockingRead",
// "faultAfterFrames", "failsToOpen"}. No variable, or one that does not parse: no cameras.

#include <cstdlib>

#include "common/json/json.h"
#include "platform/camera/synthetic_camera.h"

namespace kestrova::platform {
namespace {

SyntheticCameraFault fault_named(const std::string& name) {
  if (name == "readFailure") return SyntheticCameraFault::ReadFailure;
  if (name == "streamEnd") return SyntheticCameraFault::StreamEnd;
  if (name == "formatChange") return SyntheticCameraFault::FormatChange;
  if (name == "removed") return SyntheticCameraFault::Removed;
  if (name == "blockingRead") return SyntheticCameraFault::BlockingRead;
  return SyntheticCameraFault::None;
}

std::vector<SyntheticCamera> cameras_from_environment() {
  const char* text = std::getenv("KESTROVA_TEST_CAMERAS");
  if (text == nullptr) return {};
  const Json list = Json::parse(text, nullptr, false);
  if (!list.is_array()) return {};
  std::vector<SyntheticCamera> out;
  for (const Json& c : list) {
    SyntheticCamera camera;
    camera.info.id = c.value("id", "");
    camera.info.name = c.value("name", "");
    for (const Json& f : c.value("formats", Json::array())) {
      camera.formats.push_back({f.at(0).get<std::uint32_t>(), f.at(1).get<std::uint32_t>(),
                                f.at(2).get<std::uint32_t>(), f.at(3).get<std::uint32_t>()});
    }
    camera.clock_offset = c.value("clockOffset", std::int64_t{0});
    camera.jitter = c.value("jitter", std::int64_t{0});
    camera.fault = fault_named(c.value("fault", ""));
    camera.fault_after_frames = c.value("faultAfterFrames", std::uint64_t{0});
    camera.fails_to_open = c.value("failsToOpen", false);
    out.push_back(std::move(camera));
  }
  return out;
}

}  // namespace

std::shared_ptr<CameraBackend> make_camera_backend() {
  // One back end for the process, so its open counter sees every open.
  static const auto backend = std::make_shared<SyntheticCameraBackend>(cameras_from_environment());
  return backend;
}

}  // namespace kestrova::platform
