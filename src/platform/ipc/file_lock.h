#pragma once
// An exclusive advisory lock on a file (flock), held as long as its descriptor stays open.

#include <expected>
#include <filesystem>

#include "platform/io/fd.h"

namespace kestrova::platform {

enum class FileLockError {
  HeldElsewhere,  // another open description holds the lock
  Failed,         // the file could not be opened or locked; `error` says why
};

struct FileLockFailure {
  FileLockError kind;
  int error = 0;  // errno
};

// Opens `path` (created with mode 0600; a symbolic link is refused) and takes the lock without
// waiting. The descriptor is close-on-exec, so a child process never keeps the lock alive.
[[nodiscard]] std::expected<UniqueFd, FileLockFailure> try_lock_file(const std::filesystem::path& path);

}  // namespace kestrova::platform
