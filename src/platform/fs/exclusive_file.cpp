/*
 * Thin wrappers over system calls that create, link, copy and remove names, each turning a failure
 * into an `IoError` through `io_error_from_errno`. The functions that create files share one set
 * of open flags, so a taken name fails at the open, before any cleanup code can run. Cleanup
 * therefore only unlinks a name that the same call has just created. Each call stands alone and no
 * state is kept between them.
 */
#include "platform/fs/exclusive_file.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/io/fd.h"

namespace kestrova::platform {

// The number is kept in the result beside the kind, so a caller can still tell apart the errors
// that fall under `Other`.
IoError io_error_from_errno(int error, std::string_view what) {
  IoErrorKind kind = IoErrorKind::Other;
  if (error == ENOENT || error == ENOTDIR) kind = IoErrorKind::NotFound;
  if (error == EACCES || error == EPERM || error == EROFS) kind = IoErrorKind::PermissionDenied;
  if (error == EEXIST) kind = IoErrorKind::AlreadyExists;
  return IoError{kind, fmt::format("{}: {}", what, errno_text(error)), error};
}

namespace {

// O_CREAT with O_EXCL makes the open fail with EEXIST when anything holds the name, a dangling
// link included. Dropping O_EXCL would let these functions write into existing files. O_CLOEXEC
// keeps the descriptor out of programs started meanwhile.
constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;

}  // namespace

std::expected<void, IoError> create_new_empty_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), kNewFileFlags, 0666));
  if (!fd.valid())
    return std::unexpected(io_error_from_errno(errno, fmt::format("create {}", path.string())));
  return {};
}

std::expected<void, IoError> create_new_file_synced(const std::filesystem::path& path,
                                                    std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), kNewFileFlags, 0666));
  if (!fd.valid())
    return std::unexpected(io_error_from_errno(errno, fmt::format("create {}", path.string())));
  // Defined only after the open has succeeded, so the unlink cannot hit a file that was there
  // before.
  auto fail = [&](int error, std::string_view what) -> std::expected<void, IoError> {
    fd.reset();
    ::unlink(path.c_str());
    return std::unexpected(io_error_from_errno(error, fmt::format("{} {}", what, path.string())));
  };
  if (auto written = write_all(fd.get(), bytes); !written) return fail(written.error(), "write");
  if (::fsync(fd.get()) != 0) return fail(errno, "fsync");
  // Some file systems report a write error only at close, so its result is checked. `release`
  // gives up ownership first; otherwise the destructor would close the same number again.
  if (::close(fd.release()) != 0) {
    // Saved before the unlink, which may overwrite errno.
    const int error = errno;
    ::unlink(path.c_str());
    return std::unexpected(io_error_from_errno(error, fmt::format("close {}", path.string())));
  }
  return {};
}

std::expected<void, IoError> hard_link(const std::filesystem::path& existing,
                                       const std::filesystem::path& new_name) {
  // Both names must be on one file system. The error names `new_name`, though a missing `existing`
  // also ends up here.
  if (::link(existing.c_str(), new_name.c_str()) != 0) {
    return std::unexpected(io_error_from_errno(errno, fmt::format("link {}", new_name.string())));
  }
  return {};
}

std::expected<void, IoError> copy_to_new_file(const std::filesystem::path& source,
                                              const std::filesystem::path& destination) {
  // The source is opened first, so a missing or unreadable one leaves no empty destination behind.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid())
    return std::unexpected(io_error_from_errno(errno, fmt::format("open {}", source.string())));
  UniqueFd out(::open(destination.c_str(), kNewFileFlags, 0666));
  if (!out.valid()) {
    return std::unexpected(io_error_from_errno(errno, fmt::format("create {}", destination.string())));
  }
  auto fail = [&](int error, std::string_view what) -> std::expected<void, IoError> {
    out.reset();
    ::unlink(destination.c_str());
    return std::unexpected(io_error_from_errno(error, fmt::format("{} {}", what, destination.string())));
  };
  // A 20000-byte source goes through as 8192, 8192 and 3616 bytes, then a read of 0 ends the loop.
  // Unlike `create_new_file_synced`, nothing here is fsynced, so a finished copy may not be on
  // disk yet.
  std::array<char, 8192> buffer{};
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(errno, "copy into");
    if (got == 0) break;
    // Only the `got` bytes just read are passed on; the rest of the buffer may hold the previous
    // round's data.
    if (auto written = write_all(out.get(), {buffer.data(), static_cast<std::size_t>(got)}); !written) {
      return fail(written.error(), "write");
    }
  }
  if (::close(out.release()) != 0) {
    const int error = errno;
    ::unlink(destination.c_str());
    return std::unexpected(io_error_from_errno(error, fmt::format("close {}", destination.string())));
  }
  return {};
}

std::expected<void, IoError> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) {
    return std::unexpected(io_error_from_errno(errno, fmt::format("remove {}", path.string())));
  }
  return {};
}

std::expected<void, IoError> create_folder(const std::filesystem::path& path) {
  // A missing parent is not created and comes back as `NotFound`; `create_folders` is the call
  // that fills in ancestors.
  if (::mkdir(path.c_str(), 0777) != 0) {
    return std::unexpected(io_error_from_errno(errno, fmt::format("create {}", path.string())));
  }
  return {};
}

std::expected<void, IoError> create_folders(const std::filesystem::path& path) {
  std::error_code ec;
  // The `error_code` overload reports system failures through `ec` instead of throwing, which
  // keeps them in the `expected` result.
  std::filesystem::create_directories(path, ec);
  if (ec) return std::unexpected(io_error_from_errno(ec.value(), fmt::format("create {}", path.string())));
  return {};
}

std::expected<std::filesystem::path, IoError> create_private_folder(const std::filesystem::path& parent,
                                                                    std::string_view prefix) {
  // mkdtemp overwrites the six X's in place, so the pattern must be a writable string, and
  // afterwards it holds the real path. A prefix of "job-" gives a name like "job-a1B2c3".
  std::string pattern = (parent / fmt::format("{}XXXXXX", prefix)).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(io_error_from_errno(errno, fmt::format("create a folder in {}", parent.string())));
  }
  return std::filesystem::path(pattern);
}

}  // namespace kestrova::platform
