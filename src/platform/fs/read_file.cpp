#include "platform/fs/read_file.h"

#include <cerrno>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "platform/io/fd.h"

namespace kestrova::platform {

std::expected<std::string, IoError> read_file(const std::filesystem::path& path) {
  auto error = [&](int code, std::string_view what) {
    IoErrorKind kind = IoErrorKind::Other;
    if (code == ENOENT) kind = IoErrorKind::NotFound;
    if (code == EACCES || code == EPERM) kind = IoErrorKind::PermissionDenied;
    return std::unexpected(
        IoError{kind, fmt::format("{} {}: {}", what, path.string(), errno_text(code)), code});
  };
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return error(errno, "open");
  std::string bytes;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error(errno, "read");
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace kestrova::platform
