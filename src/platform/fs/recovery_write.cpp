#include "platform/fs/recovery_write.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/fs/exclusive_file.h"
#include "platform/io/fd.h"

namespace kestrova::platform {
namespace {

namespace fs = std::filesystem;

// Process-wide; the first staging folder takes 1.
std::atomic<std::uint64_t> staging_sequence{1};

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kCopyMode = 0600;
constexpr const char* kCopyName = "original";

IoError fault(IoErrorKind kind, std::string message) {
  return IoError{kind, std::move(message), 0};
}

IoError os_fault(std::string_view what, const fs::path& path) {
  return io_error_from_errno(errno, fmt::format("{} {}", what, path.string()));
}

// The first error keeps its kind; the message tells what happened while cleaning up after it.
IoError composed(const IoError& first, std::string message) {
  return IoError{first.kind, std::move(message), first.os_error};
}

// Large files go to the disk in pieces: each piece is handed to the disk as soon as it is written, so the
// fsync that follows waits for the last piece, not for the whole file.
constexpr std::size_t kWritebackPiece = std::size_t{8} << 20;

// Starts writing a range of `fd` to the disk without waiting. Only a head start: the fsync that follows
// decides, so a refusal is ignored.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
  (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

// Writes over the file from offset 0 (short writes retried), cuts it to the new length and flushes. The
// old blocks are overwritten where they are rather than freed and allocated again.
std::expected<void, IoError> write_step(int fd, std::string_view bytes, const fs::path& path) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(os_fault("seek", path));
  for (std::uint64_t offset = 0; offset < bytes.size();) {
    const std::string_view piece = bytes.substr(offset, kWritebackPiece);
    if (auto written = write_all(fd, piece); !written)
      return std::unexpected(io_error_from_errno(written.error(), fmt::format("write {}", path.string())));
    start_writeback(fd, offset, piece.size());
    offset += piece.size();
  }
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
    return std::unexpected(os_fault("truncate", path));
  if (::fsync(fd) != 0) return std::unexpected(os_fault("flush", path));
  return {};
}

// Copies all of `from` (from its start) to `to`; the number of bytes must be `expected`. The kernel copies
// within itself where it can (no trip through user memory, a reflink on filesystems that share extents);
// across filesystems that refuse that, through a buffer.
std::expected<void, IoError> copy_checked(int from, const fs::path& from_path, int to,
                                          const fs::path& to_path, std::uint64_t expected) {
  if (::lseek(from, 0, SEEK_SET) < 0) return std::unexpected(os_fault("seek", from_path));
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, kWritebackPiece, 0);
    if (n < 0 && errno == EINTR) continue;
    // Refused before anything moved (both offsets still at the start): the buffered copy below.
    if (n < 0 && copied == 0 &&
        (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM))
      break;
    if (n < 0) return std::unexpected(os_fault("copy", from_path));
    if (n == 0) break;
    start_writeback(to, copied, static_cast<std::uint64_t>(n));
    copied += static_cast<std::uint64_t>(n);
  }
  if (copied == 0) {
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(from, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(os_fault("read", from_path));
      if (n == 0) break;
      if (auto written = write_all(to, std::string_view(buffer, static_cast<std::size_t>(n))); !written)
        return std::unexpected(
            io_error_from_errno(written.error(), fmt::format("write {}", to_path.string())));
      copied += static_cast<std::uint64_t>(n);
    }
  }
  if (copied != expected)
    return std::unexpected(
        fault(IoErrorKind::UnexpectedEnd,
              fmt::format("recovery copy contains {} of {} expected bytes", copied, expected)));
  return {};
}

std::expected<std::uint64_t, IoError> length_of(int fd, const fs::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_fault("stat", path));
  return static_cast<std::uint64_t>(st.st_size);
}

bool has_posix_acl(int fd) {
  for (const char* name : {"system.posix_acl_access", "system.posix_acl_default"}) {
    if (::fgetxattr(fd, name, nullptr, 0) >= 0) return true;
  }
  return false;
}

// Ours alone: owned by this user, exactly `mode`, no ACL granting anyone else a way in.
bool is_private(int fd, mode_t type, mode_t mode) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return (st.st_mode & S_IFMT) == type && st.st_uid == ::geteuid() && (st.st_mode & 07777) == mode &&
         !has_posix_acl(fd);
}

bool is_encrypted(int fd) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) != 0) return false;
  return (sx.stx_attributes_mask & STATX_ATTR_ENCRYPTED) != 0 &&
         (sx.stx_attributes & STATX_ATTR_ENCRYPTED) != 0;
}

struct Staging {
  fs::path folder;
  UniqueFd folder_fd;
  fs::path copy_path() const { return folder / kCopyName; }
};

// Removes "original" and the folder; the error of the first step that failed.
std::expected<void, IoError> remove_staging(const Staging& staging) {
  if (::unlinkat(staging.folder_fd.get(), kCopyName, 0) != 0 && errno != ENOENT)
    return std::unexpected(os_fault("remove", staging.copy_path()));
  if (::rmdir(staging.folder.c_str()) != 0) return std::unexpected(os_fault("remove", staging.folder));
  return {};
}

IoError cleaned_up(const Staging& staging, const IoError& failure) {
  if (auto removed = remove_staging(staging); !removed)
    return composed(failure,
                    fmt::format("{}; incomplete recovery data retained at {} because cleanup failed: {}",
                                failure.message, staging.folder.string(), removed.error().message));
  return failure;
}

// A new folder under the next free sequence value, made ours alone and checked to be so.
std::expected<Staging, IoError> make_staging_folder() {
  const fs::path parent = recovery_staging_parent();
  Staging staging;
  for (;;) {
    const std::uint64_t sequence = staging_sequence.fetch_add(1);
    staging.folder = parent / fmt::format("kestrova-save-{}-{}", ::getpid(), sequence);
    if (::mkdir(staging.folder.c_str(), kFolderMode) == 0) break;
    if (errno != EEXIST) return std::unexpected(os_fault("create", staging.folder));
  }
  const auto verified = [&]() -> std::expected<void, IoError> {
    staging.folder_fd =
        UniqueFd(::open(staging.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!staging.folder_fd.valid()) return std::unexpected(os_fault("open", staging.folder));
    // The umask may have taken bits away; the mode is set, not hoped for.
    if (::fchmod(staging.folder_fd.get(), kFolderMode) != 0)
      return std::unexpected(os_fault("chmod", staging.folder));
    if (!is_private(staging.folder_fd.get(), S_IFDIR, kFolderMode))
      return std::unexpected(fault(IoErrorKind::PermissionDenied,
                                   "filesystem did not enforce the private backup directory DACL"));
    return {};
  }();
  if (!verified) {
    staging.folder_fd.reset();
    if (::rmdir(staging.folder.c_str()) != 0) {
      const IoError removal = os_fault("remove", staging.folder);
      return std::unexpected(composed(
          verified.error(), fmt::format("{}; unverified staging directory retained at {}: {}",
                                        verified.error().message, staging.folder.string(), removal.message)));
    }
    return std::unexpected(verified.error());
  }
  return staging;
}

// Steps on "original" inside the staging folder: made private, filled with the destination's bytes,
// flushed and checked against `length`.
std::expected<void, IoError> fill_recovery_copy(const Staging& staging, int destination,
                                                const fs::path& destination_path, std::uint64_t length) {
  const fs::path copy_path = staging.copy_path();
  UniqueFd copy(::openat(staging.folder_fd.get(), kCopyName,
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kCopyMode));
  if (!copy.valid()) return std::unexpected(os_fault("create", copy_path));
  if (::fchmod(copy.get(), kCopyMode) != 0) return std::unexpected(os_fault("chmod", copy_path));
  if (is_encrypted(destination) && !is_encrypted(copy.get()))
    return std::unexpected(fault(IoErrorKind::Other, "encrypted screenshot backup is not encrypted"));
  if (!is_private(staging.folder_fd.get(), S_IFDIR, kFolderMode))
    return std::unexpected(fault(IoErrorKind::PermissionDenied, "backup directory DACL is not protected"));
  if (!is_private(copy.get(), S_IFREG, kCopyMode))
    return std::unexpected(
        fault(IoErrorKind::PermissionDenied, "backup file did not inherit the protected directory DACL"));
  if (auto copied = copy_checked(destination, destination_path, copy.get(), copy_path, length); !copied)
    return copied;
  if (::fsync(copy.get()) != 0) return std::unexpected(os_fault("flush", copy_path));
  auto copy_length = length_of(copy.get(), copy_path);
  if (!copy_length) return std::unexpected(copy_length.error());
  auto destination_length = length_of(destination, destination_path);
  if (!destination_length) return std::unexpected(destination_length.error());
  if (*copy_length != length || *destination_length != length)
    return std::unexpected(
        fault(IoErrorKind::UnexpectedEnd, "original screenshot size changed while making its recovery copy"));
  return {};
}

// Puts the recovery copy back into the locked destination.
std::expected<void, IoError> restore_from_copy(const Staging& staging, int destination,
                                               const fs::path& destination_path, std::uint64_t length) {
  const fs::path copy_path = staging.copy_path();
  UniqueFd copy(::openat(staging.folder_fd.get(), kCopyName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!copy.valid()) return std::unexpected(os_fault("open", copy_path));
  auto copy_length = length_of(copy.get(), copy_path);
  if (!copy_length) return std::unexpected(copy_length.error());
  if (*copy_length != length)
    return std::unexpected(
        fault(IoErrorKind::UnexpectedEnd, "recovery backup length does not match the original screenshot"));
  if (::ftruncate(destination, 0) != 0) return std::unexpected(os_fault("truncate", destination_path));
  if (::lseek(destination, 0, SEEK_SET) < 0) return std::unexpected(os_fault("seek", destination_path));
  if (auto copied = copy_checked(copy.get(), copy_path, destination, destination_path, length); !copied)
    return copied;
  auto restored_length = length_of(destination, destination_path);
  if (!restored_length) return std::unexpected(restored_length.error());
  if (*restored_length != length)
    return std::unexpected(
        fault(IoErrorKind::UnexpectedEnd, "restored screenshot length does not match the original"));
  if (::fsync(destination) != 0) return std::unexpected(os_fault("flush", destination_path));
  return {};
}

std::expected<RecoveryWriteOutcome, IoError> write_new_file(const fs::path& destination,
                                                            std::string_view bytes) {
  const fs::path name = destination.filename();
  if (name.empty() || name == "." || name == "..")
    return std::unexpected(fault(IoErrorKind::InvalidInput, "screenshot destination has no name"));
  fs::path parent = destination.parent_path();
  if (parent.empty()) parent = ".";
  std::error_code ec;
  const fs::path resolved_parent = fs::canonical(parent, ec);
  if (ec) return std::unexpected(io_error_from_errno(ec.value(), fmt::format("resolve {}", parent.string())));
  UniqueFd parent_fd(::open(resolved_parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd.valid()) return std::unexpected(os_fault("open", resolved_parent));
  const fs::path created = resolved_parent / name;
  UniqueFd fd(
      ::openat(parent_fd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return std::unexpected(os_fault("create", created));
  if (auto written = write_step(fd.get(), bytes, created); !written) {
    fd.reset();
    if (::unlinkat(parent_fd.get(), name.c_str(), 0) != 0) {
      const IoError removal = os_fault("remove", created);
      return std::unexpected(
          composed(written.error(),
                   fmt::format("{}; incomplete new screenshot remains at {} because deletion failed: {}",
                               written.error().message, created.string(), removal.message)));
    }
    return std::unexpected(written.error());
  }
  return RecoveryWriteOutcome{};
}

std::expected<RecoveryWriteOutcome, IoError> write_existing_file(const fs::path& destination,
                                                                 const struct stat& entry,
                                                                 std::string_view bytes) {
  if (S_ISDIR(entry.st_mode))
    return std::unexpected(fault(IoErrorKind::InvalidInput, "screenshot destination is not a file"));
  std::error_code ec;
  const fs::path resolved = fs::canonical(destination, ec);
  if (ec)
    return std::unexpected(io_error_from_errno(ec.value(), fmt::format("resolve {}", destination.string())));
  struct stat before {};
  if (::stat(resolved.c_str(), &before) != 0) return std::unexpected(os_fault("stat", resolved));
  if (!S_ISREG(before.st_mode))
    return std::unexpected(
        fault(IoErrorKind::InvalidInput, "screenshot destination does not resolve to a file"));

  // Held until the end: other writers that take the lock wait their turn, and the file cannot be swapped
  // for another under the same name without the identity check seeing it.
  UniqueFd locked(::open(resolved.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!locked.valid()) return std::unexpected(os_fault("open", resolved));
  if (::flock(locked.get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(os_fault("lock", resolved));
  struct stat held {};
  if (::fstat(locked.get(), &held) != 0) return std::unexpected(os_fault("stat", resolved));
  if (held.st_dev != before.st_dev || held.st_ino != before.st_ino)
    return std::unexpected(
        fault(IoErrorKind::Other, "screenshot destination changed before it could be locked"));
  const auto length = static_cast<std::uint64_t>(held.st_size);

  auto staging = make_staging_folder();
  if (!staging) return std::unexpected(staging.error());
  if (auto filled = fill_recovery_copy(*staging, locked.get(), resolved, length); !filled)
    return std::unexpected(cleaned_up(*staging, filled.error()));

  const fs::path copy_path = staging->copy_path();
  if (auto written = write_step(locked.get(), bytes, resolved); !written) {
    const IoError& failure = written.error();
    if (auto restored = restore_from_copy(*staging, locked.get(), resolved, length); !restored)
      return std::unexpected(composed(
          failure, fmt::format("{}; restoring the original failed: {}; original content remains at {}",
                               failure.message, restored.error().message, copy_path.string())));
    if (::unlinkat(staging->folder_fd.get(), kCopyName, 0) != 0) {
      const IoError removal = os_fault("remove", copy_path);
      return std::unexpected(
          composed(failure, fmt::format("{}; original content was restored, but its backup remains at {}: {}",
                                        failure.message, copy_path.string(), removal.message)));
    }
    return std::unexpected(cleaned_up(*staging, failure));
  }

  RecoveryWriteOutcome outcome;
  if (::unlinkat(staging->folder_fd.get(), kCopyName, 0) != 0) {
    outcome.leftover_note =
        fmt::format("Screenshot saved successfully, but the previous file is retained at {}: {}",
                    copy_path.string(), os_fault("remove", copy_path).message);
  } else if (auto removed = remove_staging(*staging); !removed) {
    outcome.leftover_note = fmt::format("Screenshot saved successfully, but staging data remains at {}: {}",
                                        staging->folder.string(), removed.error().message);
  }
  return outcome;
}

}  // namespace

fs::path recovery_staging_parent() {
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
  return "/tmp";
}

std::expected<RecoveryWriteOutcome, IoError> write_file_with_recovery_backup(const fs::path& destination,
                                                                             std::string_view bytes) {
  // Checked first: a root folder exists, and "not a file" would say less about what is wrong.
  const fs::path name = destination.filename();
  if (name.empty() || name == "." || name == "..")
    return std::unexpected(fault(IoErrorKind::InvalidInput, "screenshot destination has no name"));
  struct stat entry {};
  if (::lstat(destination.c_str(), &entry) != 0) {
    if (errno == ENOENT) return write_new_file(destination, bytes);
    return std::unexpected(os_fault("stat", destination));
  }
  return write_existing_file(destination, entry, bytes);
}

}  // namespace kestrova::platform
