#pragma once
// Whole-file reads that tell a missing file from one that could not be read.
//
// Any thread; no locks.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/fs/atomic_file.h"

namespace kestrova::platform {

// Every byte of `path`. `NotFound` when nothing is there; any other error means a file may exist that this
// process cannot read (access denied, a directory, an I/O error).
[[nodiscard]] std::expected<std::string, IoError> read_file(const std::filesystem::path& path);

// Every byte of `path` when it is a regular file of at most `max_bytes`. Opened without blocking and checked
// on the open descriptor, so a FIFO or a device is refused at once (`InvalidInput`), as is a larger file.
[[nodiscard]] std::expected<std::string, IoError> read_regular_file(const std::filesystem::path& path,
                                                                    std::uint64_t max_bytes);

}  // namespace kestrova::platform
