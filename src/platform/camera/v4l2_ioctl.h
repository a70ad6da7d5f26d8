#pragma once
// What the V4L2 files share: an ioctl that retries on EINTR, and an errno as a reader error.

#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "platform/camera/camera_reader.h"

namespace kestrova::platform {

inline int xioctl(int fd, unsigned long request, void* arg) {
  int result;
  do {
    result = ::ioctl(fd, request, arg);
  } while (result == -1 && errno == EINTR);
  return result;
}

inline CameraReaderError error_from_errno(int error) {
  return {static_cast<std::uint32_t>(error), std::strerror(error)};
}

}  // namespace kestrova::platform
