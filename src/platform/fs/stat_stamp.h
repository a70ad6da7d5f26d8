#pragma once
// A file's stamp from a status already read (`fstat` of a file held open), for the file layer's own
// sources. Any thread.

#include <sys/stat.h>

#include <cstdint>

#include "platform/fs/file_status.h"

namespace kestrova::platform {

[[nodiscard]] inline FileStamp file_stamp_of(const struct stat& st) {
  return FileStamp{FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
                   static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace kestrova::platform
