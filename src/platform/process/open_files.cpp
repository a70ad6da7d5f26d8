/*
 * Compares the target's device and inode with those behind the descriptors listed under /proc, so
 * other names of the same file match too.
 */
#include "platform/process/open_files.h"

#include <sys/stat.h>

#include <string>
#include <system_error>

namespace kestrova::platform {

bool file_is_open_anywhere(const std::filesystem::path& path) {
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) return false;
  std::error_code ec;
  for (const auto& process : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = process.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fd_error;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fd_error)) {
      struct stat open {};
      // stat follows the descriptor's link to the open file; descriptors that close during the
      // scan fail here and are passed over.
      if (::stat(fd.path().c_str(), &open) == 0 && open.st_dev == target.st_dev &&
          open.st_ino == target.st_ino)
        return true;
    }
  }
  return false;
}

}  // namespace kestrova::platform
