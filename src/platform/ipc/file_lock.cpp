/*
 * Opens or creates the lock file and tries a non-blocking flock, repeated only when interrupted.
 */
#include "platform/ipc/file_lock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>

namespace kestrova::platform {

std::expected<UniqueFd, FileLockFailure> try_lock_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return std::unexpected(FileLockFailure{FileLockError::Failed, errno});
  for (;;) {
    // The lock belongs to this open description, so a second call in the same process gets
    // HeldElsewhere too while the first descriptor lives.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::unexpected(FileLockFailure{FileLockError::HeldElsewhere, errno});
    return std::unexpected(FileLockFailure{FileLockError::Failed, errno});
  }
}

}  // namespace kestrova::platform
