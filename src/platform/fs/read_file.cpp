/*
 * Opens files by path and reads them, whole into a string or piecewise through `InputFile`,
 * turning failed system calls into an `IoError`. The whole-file readers end in `read_all`, which
 * loops until end of file. Where a regular file is required, `open_regular_fd` first checks the
 * type on the open descriptor, so the file that was checked is the one that gets read. `UniqueFd`
 * owns each descriptor, so the early error returns close it too.
 */
#include "platform/fs/read_file.h"
#include "platform/fs/input_file.h"
#include "platform/fs/read_regular_file.h"
#include "platform/fs/stat_stamp.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/io/fd.h"

namespace kestrova::platform {

namespace {

// Codes without a kind of their own, such as ELOOP or EISDIR, stay `Other`; the raw code travels
// along in the error.
std::unexpected<IoError> io_error(const std::filesystem::path& path, int code, std::string_view what) {
  IoErrorKind kind = IoErrorKind::Other;
  if (code == ENOENT) kind = IoErrorKind::NotFound;
  if (code == EACCES || code == EPERM) kind = IoErrorKind::PermissionDenied;
  return std::unexpected(
      IoError{kind, fmt::format("{} {}: {}", what, path.string(), errno_text(code)), code});
}

std::unexpected<IoError> too_large(const std::filesystem::path& path) {
  return std::unexpected(
      IoError{IoErrorKind::InvalidInput, fmt::format("{} is too large", path.string()), 0});
}

// Reads to the end, or fails once more than `max_bytes` arrived.
std::expected<std::string, IoError> read_all(const std::filesystem::path& path, int fd,
                                             std::uint64_t max_bytes, std::size_t size_hint) {
  std::string bytes;
  // Only a hint: with 0, or a file that grew since it was measured, the string grows as data
  // arrives.
  bytes.reserve(size_hint);
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io_error(path, errno, "read");
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // Tested after the append, so exactly `max_bytes` passes and the string can exceed the limit
    // by at most one buffer before the read fails.
    if (bytes.size() > max_bytes) return too_large(path);
  }
}

// Opened without blocking (a FIFO would otherwise wait for a writer) and checked on the descriptor: only a
// regular file passes. O_NONBLOCK stays set; regular files ignore it.
std::expected<std::pair<UniqueFd, std::uint64_t>, IoError> open_regular_fd(const std::filesystem::path& path,
                                                                           int extra_flags) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extra_flags));
  if (!fd.valid()) return io_error(path, errno, "open");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_error(path, errno, "stat");
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(
        IoError{IoErrorKind::InvalidInput, fmt::format("{} is not a regular file", path.string()), 0});
  }
  return std::pair{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

std::expected<std::string, IoError> read_regular(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                 int extra_flags) {
  auto opened = open_regular_fd(path, extra_flags);
  if (!opened) return std::unexpected(std::move(opened).error());
  auto& [fd, size] = *opened;
  // Refused before `read_all` reserves memory for it. The limit is still passed on because the
  // file can grow: with a limit of 1000, a file of 900 bytes passes here but fails in `read_all`
  // if it has reached 1200 by then.
  if (size > max_bytes) return too_large(path);
  return read_all(path, fd.get(), max_bytes, static_cast<std::size_t>(size));
}

}  // namespace

std::expected<std::string, IoError> read_file(const std::filesystem::path& path) {
  // A directory opens without error here; the first read then fails with EISDIR, reported as
  // `Other`.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return io_error(path, errno, "open");
  // Sized up front: growing by doubling would hold up to three times a large file for a moment.
  struct stat st {};
  // A failed fstat is no error here, since the size only steers the reservation.
  const std::size_t size_hint =
      ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
  return read_all(path, fd.get(), UINT64_MAX, size_hint);
}

std::expected<std::string, IoError> read_regular_file(const std::filesystem::path& path,
                                                      std::uint64_t max_bytes) {
  return read_regular(path, max_bytes, 0);
}

std::expected<std::string, IoError> read_regular_file_no_follow(const std::filesystem::path& path,
                                                                std::uint64_t max_bytes) {
  return read_regular(path, max_bytes, O_NOFOLLOW);
}

std::expected<InputFile, IoError> InputFile::open_regular(const std::filesystem::path& path) {
  auto opened = open_regular_fd(path, 0);
  if (!opened) return std::unexpected(std::move(opened).error());
  UniqueFd& fd = opened->first;
  // Taken again because `open_regular_fd` hands back only the size, while the stamp is built from
  // the whole stat.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_error(path, errno, "stat");
  const int flags = ::fcntl(fd.get(), F_GETFL);
  // F_SETFL replaces the status flags as a set, so the current ones are fetched first and only
  // O_NONBLOCK is dropped.
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return InputFile(std::move(fd), file_stamp_of(st), path);
}

// Fills all of `out` or fails; an empty span succeeds at once. pread leaves the descriptor's own
// position alone, so calls here do not shift where `read` continues. After an error, the front of
// `out` may already be overwritten.
std::expected<void, IoError> InputFile::read_at(std::uint64_t offset, std::span<char> out) {
  while (!out.empty()) {
    const ssize_t n = ::pread(fd_.get(), out.data(), out.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io_error(path_, errno, "read");
    if (n == 0)
      return std::unexpected(
          IoError{IoErrorKind::UnexpectedEnd, fmt::format("{} ended early", path_.string()), 0});
    // A short read continues where it stopped: 10 bytes wanted at 4096 with 6 delivered leaves 4
    // to fetch at 4102.
    out = out.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// One read from the descriptor's current position, repeated only when a signal interrupts it. The
// count may be smaller than `out`; for a non-empty span, 0 means end of file.
std::expected<std::size_t, IoError> InputFile::read(std::span<std::uint8_t> out) {
  for (;;) {
    const ssize_t n = ::read(fd_.get(), out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return io_error(path_, errno, "read");
  }
}

}  // namespace kestrova::platform
