#pragma once
// Whether some process holds a file open, for files another process may still be writing (a recording
// in progress under a hidden name). Sees the processes this user may look into, which are the ones that
// write this user's files.
//
// Any thread; no state. Reads /proc, so the answer can be stale by the time it is used.

#include <filesystem>

namespace kestrova::platform {

// True when a descriptor of any process we can inspect (this one included) refers to the same file as
// `path`; false when none does or `path` cannot be looked at.
[[nodiscard]] bool file_is_open_anywhere(const std::filesystem::path& path);

}  // namespace kestrova::platform
