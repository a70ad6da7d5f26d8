/*
 * Finds cameras in two passes over /dev: the by-id links are first gathered by the node they lead
 * to, then the videoN nodes are sorted by number and each is asked for its capabilities. The links
 * are optional and only improve the id.
 */
#include "platform/camera/v4l2_devices.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

namespace kestrova::platform {

std::vector<CameraDeviceInfo> list_v4l2_cameras() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Node path -> its by-id link (the first in name order).
  std::map<std::string, std::string> links;
  for (const auto& e : fs::directory_iterator("/dev/v4l/by-id", ec)) {
    // Resolves the link to its real node path, the key used for the lookup below; a dangling link
    // is skipped.
    auto target = fs::canonical(e.path(), ec);
    if (ec) continue;
    auto [it, added] = links.emplace(target.string(), e.path().string());
    // Keeping the smallest name makes the id independent of the order in which the directory is
    // read.
    if (!added && e.path().string() < it->second) it->second = e.path().string();
  }
  std::vector<std::pair<int, std::string>> nodes;
  for (const auto& e : fs::directory_iterator("/dev", ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("video", 0) != 0 || name.size() == 5) continue;
    if (!std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    nodes.emplace_back(std::stoi(name.substr(5)), e.path().string());
  }
  // Sorting by the parsed number puts video2 before video10, which sorting by name would not.
  std::sort(nodes.begin(), nodes.end());
  std::vector<CameraDeviceInfo> out;
  for (const auto& [number, node] : nodes) {
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    v4l2_capability caps{};
    int r;
    do {
      r = ::ioctl(fd, VIDIOC_QUERYCAP, &caps);
    } while (r == -1 && errno == EINTR);
    ::close(fd);
    if (r == -1) continue;
    const std::uint32_t device_caps =
        (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    // One camera can have further nodes, for metadata for instance, that do not capture video.
    if (!(device_caps & V4L2_CAP_VIDEO_CAPTURE)) continue;
    CameraDeviceInfo info;
    info.node = node;
    auto link = links.find(node);
    info.id = link != links.end() ? link->second : node;
    // The length is bounded by the field's size, so a name that fills it without a terminator is
    // not read past its end.
    info.name.assign(reinterpret_cast<const char*>(caps.card),
                     strnlen(reinterpret_cast<const char*>(caps.card), sizeof caps.card));
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace kestrova::platform
