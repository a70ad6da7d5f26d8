#pragma once
// Whether a PNG file was written to its end, for files left behind by a process that may have died while
// writing. Decided by the bytes, never by the name.
//
// Any thread; no state. Reads the file once, block by block, so a large picture is never whole in memory.

#include <expected>
#include <filesystem>

#include "platform/fs/atomic_file.h"

namespace kestrova::platform {

// True when `path` is a regular file holding the PNG signature, IHDR as the first chunk, at least one IDAT,
// every chunk's CRC right, and IEND ending exactly at the end of the file; false for anything else,
// a truncated or empty file included. The error is for a file that could not be read (a FIFO or a device
// is refused without blocking, as `InputFile` does).
[[nodiscard]] std::expected<bool, IoError> png_file_is_whole(const std::filesystem::path& path);

}  // namespace kestrova::platform
