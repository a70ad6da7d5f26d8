#pragma once
// Reading a file that must be an ordinary file of bounded size: pictures and fonts named by a path that came
// from a document or a table, which could name a FIFO, a device or something huge.
//
// Any thread; no locks.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/fs/atomic_file.h"

namespace kestrova::platform {

// Every byte of `path` when it is a regular file of at most `max_bytes`. Opened without blocking and checked
// on the open descriptor, so a FIFO or a device is refused at once (`InvalidInput`), as is a larger file.
[[nodiscard]] std::expected<std::string, IoError> read_regular_file(const std::filesystem::path& path,
                                                                    std::uint64_t max_bytes);

// The same without following a link at the end of `path` (a link fails to open): for records whose own
// name must hold the bytes. One open, one fstat and the reads.
[[nodiscard]] std::expected<std::string, IoError> read_regular_file_no_follow(
    const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace kestrova::platform
