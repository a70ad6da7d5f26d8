#include "platform/fs/recovery_write.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/fs/exclusive_file.h"
#include "platform/fs/read_regular_file.h"
#include "platform/io/fd.h"

namespace kestrova::platform {
namespace {

namespace fs = std::filesystem;

// Process-wide; the first staging folder takes 1.
std::atomic<std::uint64_t> staging_sequence{1};

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kCopyMode = 0600;
constexpr const char* kCopyName = "original";
// "{device} {inode} {old length}\n{resolved destination}", written under kRecordPart and renamed.
constexpr const char* kRecordName = "destination";
constexpr const char* kRecordPart = "destination.part";
constexpr std::string_view kFolderPrefix = "kestrova-save-";
constexpr std::uint64_t kNoStop = std::numeric_limits<std::uint64_t>::max();

// Fault tests kill the application halfway through an overwrite: with KESTROVA_SAVE_STOP_AFTER_BYTES=N
// the process stops itself (SIGSTOP) once N bytes of the new contents are written over the old ones.
std::uint64_t stop_point() {
  const char* text = std::getenv("KESTROVA_SAVE_STOP_AFTER_BYTES");
  if (text == nullptr || *text == '\0') return kNoStop;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  return *end == '\0' ? static_cast<std::uint64_t>(value) : kNoStop;
}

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
// old blocks are overwritten where they are rather than freed and allocated again. `stop_after`: see
// `stop_point`.
std::expected<void, IoError> write_step(int fd, std::string_view bytes, const fs::path& path,
                                        std::uint64_t stop_after = kNoStop) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(os_fault("seek", path));
  for (std::uint64_t offset = 0; offset < bytes.size();) {
    std::size_t length = kWritebackPiece;
    if (offset < stop_after)
      length = static_cast<std::size_t>(std::min<std::uint64_t>(length, stop_after - offset));
    const std::string_view piece = bytes.substr(offset, length);
    if (auto written = write_all(fd, piece); !written)
      return std::unexpected(io_error_from_errno(written.error(), fmt::format("write {}", path.string())));
    start_writeback(fd, offset, piece.size());
    offset += piece.size();
    if (offset == stop_after) ::raise(SIGSTOP);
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

// Removes "original", the record and the folder, in that order: a copy without its record never remains.
// The error of the first step that failed.
std::expected<void, IoError> remove_staging(const Staging& staging) {
  for (const char* name : {kCopyName, kRecordName, kRecordPart}) {
    if (::unlinkat(staging.folder_fd.get(), name, 0) != 0 && errno != ENOENT)
      return std::unexpected(os_fault("remove", staging.folder / name));
  }
  if (::rmdir(staging.folder.c_str()) != 0) return std::unexpected(os_fault("remove", staging.folder));
  return {};
}

// Flushes a folder's entries, so a name made or removed in it survives a power cut.
void flush_folder(int folder_fd) {
  (void)::fsync(folder_fd);
}

IoError cleaned_up(const Staging& staging, const IoError& failure) {
  if (auto removed = remove_staging(staging); !removed)
    return composed(failure,
                    fmt::format("{}; incomplete recovery data retained at {} because cleanup failed: {}",
                                failure.message, staging.folder.string(), removed.error().message));
  return failure;
}

// A new folder under the next free sequence value, made ours alone and checked to be so.
std::expected<Staging, IoError> make_staging_folder(const fs::path& parent) {
  Staging staging;
  for (;;) {
    const std::uint64_t sequence = staging_sequence.fetch_add(1);
    staging.folder = parent / fmt::format("{}{}-{}", kFolderPrefix, ::getpid(), sequence);
    if (::mkdir(staging.folder.c_str(), kFolderMode) == 0) break;
    if (errno != EEXIST) return std::unexpected(os_fault("create", staging.folder));
  }
  if (UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); parent_fd.valid())
    flush_folder(parent_fd.get());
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

// Records which file the copy belongs to; once this returns, the record and the copy are on disk.
std::expected<void, IoError> write_record(const Staging& staging, const struct stat& held,
                                          const fs::path& destination, std::uint64_t length) {
  const std::string text = fmt::format("{} {} {}\n{}", static_cast<std::uint64_t>(held.st_dev),
                                       static_cast<std::uint64_t>(held.st_ino), length, destination.string());
  const fs::path part_path = staging.folder / kRecordPart;
  UniqueFd part(::openat(staging.folder_fd.get(), kRecordPart,
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kCopyMode));
  if (!part.valid()) return std::unexpected(os_fault("create", part_path));
  if (auto written = write_all(part.get(), text); !written)
    return std::unexpected(io_error_from_errno(written.error(), fmt::format("write {}", part_path.string())));
  if (::fsync(part.get()) != 0) return std::unexpected(os_fault("flush", part_path));
  if (::renameat(staging.folder_fd.get(), kRecordPart, staging.folder_fd.get(), kRecordName) != 0)
    return std::unexpected(os_fault("rename", part_path));
  flush_folder(staging.folder_fd.get());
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

// Whether the first `length` bytes of two files are equal and both are that long.
bool same_bytes(int a, int b, std::uint64_t length) {
  struct stat sa {
  }, sb{};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
  if (static_cast<std::uint64_t>(sa.st_size) != length || static_cast<std::uint64_t>(sb.st_size) != length)
    return false;
  char left[64 * 1024], right[64 * 1024];
  for (std::uint64_t offset = 0; offset < length;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof left, length - offset));
    const ssize_t n = ::pread(a, left, want, static_cast<off_t>(offset));
    if (n <= 0 || ::pread(b, right, static_cast<std::size_t>(n), static_cast<off_t>(offset)) != n)
      return false;
    if (std::memcmp(left, right, static_cast<std::size_t>(n)) != 0) return false;
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

struct Record {
  std::uint64_t device = 0, inode = 0, length = 0;
  fs::path destination;
};

std::optional<Record> parse_record(const std::string& text) {
  const std::size_t newline = text.find('\n');
  if (newline == std::string::npos) return std::nullopt;
  std::istringstream head(text.substr(0, newline));
  Record record;
  if (!(head >> record.device >> record.inode >> record.length)) return std::nullopt;
  record.destination = text.substr(newline + 1);
  if (!record.destination.is_absolute()) return std::nullopt;
  return record;
}

// The process id in a staging folder's name; none for any other name.
std::optional<pid_t> staging_pid(const std::string& name) {
  if (!name.starts_with(kFolderPrefix)) return std::nullopt;
  const std::string rest = name.substr(kFolderPrefix.size());
  const std::size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789-") != std::string::npos)
    return std::nullopt;
  return static_cast<pid_t>(std::strtol(rest.substr(0, dash).c_str(), nullptr, 10));
}

// Left: untouched for now (a live writer holds the destination, or the folder could not be removed).
enum class Settled { Removed, Restored, Left, Kept };

// One staging folder an ended process left. `restored` is filled for Restored, `problem` for Kept.
Settled settle_staging(Staging& staging, fs::path& restored_path, std::string& problem) {
  const fs::path copy_path = staging.copy_path();
  const auto keep = [&](const fs::path& where, std::string why) {
    problem =
        fmt::format("{} {}; its previous contents are kept at {}", where.string(), why, copy_path.string());
    return Settled::Kept;
  };
  const auto removed = [&] { return remove_staging(staging) ? Settled::Removed : Settled::Left; };
  // No copy: the write had finished or been undone. No record: the destination was never touched.
  UniqueFd copy(::openat(staging.folder_fd.get(), kCopyName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!copy.valid())
    return errno == ENOENT ? removed() : keep(staging.folder, "holds a copy that cannot be read");
  auto record_text = read_regular_file_no_follow(staging.folder / kRecordName, 64 * 1024);
  if (!record_text)
    return record_text.error().kind == IoErrorKind::NotFound
               ? removed()
               : keep(staging.folder, "holds an unreadable record");
  const std::optional<Record> record = parse_record(*record_text);
  if (!record) return keep(staging.folder, "holds an unreadable record");
  UniqueFd destination(
      ::open(record->destination.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!destination.valid())
    return keep(record->destination, fmt::format("cannot be opened: {}", errno_text(errno)));
  struct stat held {};
  if (::fstat(destination.get(), &held) != 0 || !S_ISREG(held.st_mode) ||
      static_cast<std::uint64_t>(held.st_dev) != record->device ||
      static_cast<std::uint64_t>(held.st_ino) != record->inode)
    return keep(record->destination, "was replaced by another file");
  // A writer that still runs holds the lock: its folder is not ours to settle.
  if (::flock(destination.get(), LOCK_EX | LOCK_NB) != 0) return Settled::Left;
  if (!same_bytes(copy.get(), destination.get(), record->length)) {
    copy.reset();
    if (auto restored = restore_from_copy(staging, destination.get(), record->destination, record->length);
        !restored)
      return keep(record->destination, fmt::format("could not be restored: {}", restored.error().message));
    (void)remove_staging(staging);
    restored_path = record->destination;
    return Settled::Restored;
  }
  return removed();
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
                                                                 std::string_view bytes,
                                                                 const fs::path& staging_parent) {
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

  auto staging = make_staging_folder(staging_parent);
  if (!staging) return std::unexpected(staging.error());
  if (auto filled = fill_recovery_copy(*staging, locked.get(), resolved, length); !filled)
    return std::unexpected(cleaned_up(*staging, filled.error()));
  if (auto recorded = write_record(*staging, held, resolved, length); !recorded)
    return std::unexpected(cleaned_up(*staging, recorded.error()));

  const fs::path copy_path = staging->copy_path();
  if (auto written = write_step(locked.get(), bytes, resolved, stop_point()); !written) {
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

std::expected<RecoveryWriteOutcome, IoError> write_file_with_recovery_backup(const fs::path& destination,
                                                                             std::string_view bytes,
                                                                             const fs::path& staging_parent) {
  // Checked first: a root folder exists, and "not a file" would say less about what is wrong.
  const fs::path name = destination.filename();
  if (name.empty() || name == "." || name == "..")
    return std::unexpected(fault(IoErrorKind::InvalidInput, "screenshot destination has no name"));
  struct stat entry {};
  if (::lstat(destination.c_str(), &entry) != 0) {
    if (errno == ENOENT) return write_new_file(destination, bytes);
    return std::unexpected(os_fault("stat", destination));
  }
  return write_existing_file(destination, entry, bytes, staging_parent);
}

UnfinishedWrites restore_unfinished_writes(const fs::path& staging_parent) {
  UnfinishedWrites out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(staging_parent, ec)) {
    const std::optional<pid_t> pid = staging_pid(entry.path().filename().string());
    if (!pid || *pid == ::getpid()) continue;
    Staging staging;
    staging.folder = entry.path();
    staging.folder_fd =
        UniqueFd(::open(staging.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!staging.folder_fd.valid() || !is_private(staging.folder_fd.get(), S_IFDIR, kFolderMode)) continue;
    fs::path restored;
    std::string problem;
    switch (settle_staging(staging, restored, problem)) {
      case Settled::Restored:
        out.restored.push_back(std::move(restored));
        break;
      case Settled::Kept:
        out.problems.push_back(std::move(problem));
        break;
      case Settled::Removed:
      case Settled::Left:
        break;
    }
  }
  return out;
}

}  // namespace kestrova::platform
