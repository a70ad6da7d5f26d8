#pragma once
// Whole-file reads that tell a missing file from one that could not be read.
//
// Any thread; no locks.

#include <expected>
#include <filesystem>
#include <string>

#include "platform/fs/atomic_file.h"

namespace kestrova::platform {

// Every byte of `path`. `NotFound` when nothing is there; any other error means a file may exist that this
// process cannot read (access denied, a directory, an I/O error).
[[nodiscard]] std::expected<std::string, IoError> read_file(const std::filesystem::path& path);

}  // namespace kestrova::platform
