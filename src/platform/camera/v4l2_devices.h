#pragma once
// The V4L2 capture devices: nodes /dev/videoN that can capture video. The id is the node's stable
// /dev/v4l/by-id link when it has one, else the node's path; the name is the driver's card name. Any
// thread.

#include <string>
#include <vector>

namespace kestrova::platform {

struct CameraDeviceInfo {
  std::string id;
  std::string name;
  std::string node;  // /dev/videoN
};

// In the order of the node numbers; nodes that cannot be opened or do not capture are left out.
[[nodiscard]] std::vector<CameraDeviceInfo> list_v4l2_cameras();

}  // namespace kestrova::platform
