/*
 * Replaces whole files by writing the new bytes to a temporary file and renaming it over the
 * target. Two routes lead there: one makes up unique names beside the target, the other takes a
 * fixed name from the caller. Both pass the open descriptor to `write_sync_and_replace`, which
 * writes, fsyncs, closes and then calls `replace_file` for the rename and the directory fsync.
 * That order matters, since a rename ahead of the file's fsync could leave the target's name on
 * incomplete bytes after a crash. `move_to_free_name` is the separate case that refuses a taken
 * name.
 */
#include "platform/fs/atomic_file.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/io/fd.h"

namespace kestrova::platform {
namespace {

// Shared by every call in the process; each attempt takes the next value.
std::atomic<unsigned long long> temp_counter{0};

// A name taken by someone else is tried again a bounded number of times: a loop that cannot end is worse
// than a failed write.
constexpr int kTempNameAttempts = 64;

// ENOTDIR counts as NotFound because a path through a plain file, such as "a.txt/b", names
// nothing. Values outside these lists stay `Other`, and the raw errno travels along for callers
// that need finer detail.
IoError os_error(int error, std::string_view what) {
  IoErrorKind kind = IoErrorKind::Other;
  if (error == ENOENT || error == ENOTDIR) kind = IoErrorKind::NotFound;
  if (error == EACCES || error == EPERM || error == EROFS) kind = IoErrorKind::PermissionDenied;
  if (error == EEXIST) kind = IoErrorKind::AlreadyExists;
  return IoError{kind, fmt::format("{}: {}", what, errno_text(error)), error};
}

// A rename changes the directory, not the file, so only an fsync of the directory itself makes the
// new name durable.
std::expected<void, IoError> fsync_directory(const std::filesystem::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(os_error(errno, fmt::format("open directory {}", dir.string())));
  if (::fsync(fd.get()) != 0 && errno != EINVAL) {  // EINVAL: the file system cannot sync directories
    return std::unexpected(os_error(errno, fmt::format("fsync directory {}", dir.string())));
  }
  return {};
}

// Writes what `produce` hands over to the open `temp` and fsyncs it, then renames it over `target`;
// removes `temp` on any failure.
std::expected<void, IoError> write_sync_and_replace(UniqueFd fd, const std::filesystem::path& temp,
                                                    const std::filesystem::path& target,
                                                    const std::function<bool(const ByteWriter&)>& produce) {
  // The `IoError` is complete before this runs, so whatever errno the close and unlink leave
  // behind cannot change what is reported.
  auto fail = [&](IoError error) -> std::expected<void, IoError> {
    fd.reset();
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };
  // The first write error sticks: later pieces are refused without touching the file, so a
  // `produce` that ignores a false return cannot leave a gap in the middle and carry on.
  int write_error = 0;
  const ByteWriter write = [&](std::string_view bytes) {
    if (write_error != 0) return false;
    if (auto written = write_all(fd.get(), bytes); !written) write_error = written.error();
    return write_error == 0;
  };
  const bool produced = produce(write);
  // Tested before `produced`, so a failed write is reported as itself whether `produce` then
  // returned true or false.
  if (write_error != 0) return fail(os_error(write_error, fmt::format("write {}", temp.string())));
  if (!produced) return fail(IoError{IoErrorKind::InvalidInput, "the file's content was given up"});
  if (::fsync(fd.get()) != 0) return fail(os_error(errno, fmt::format("fsync {}", temp.string())));
  fd.reset();
  if (auto replaced = replace_file(temp, target); !replaced) {
    ::unlink(temp.c_str());
    return replaced;
  }
  return {};
}

}  // namespace

std::expected<void, IoError> write_file_atomically(const std::filesystem::path& target,
                                                   std::string_view bytes, FilePermissions permissions) {
  // `bytes` is only a view, which is enough because the lambda is used up before this call
  // returns.
  return write_file_atomically_from(
      target, [bytes](const ByteWriter& write) { return write(bytes); }, permissions);
}

std::expected<void, IoError> write_file_atomically_from(const std::filesystem::path& target,
                                                        const std::function<bool(const ByteWriter&)>& produce,
                                                        FilePermissions permissions) {
  std::filesystem::path parent = target.parent_path();
  // A bare "a.txt" has an empty parent and is refused here, while "./a.txt" passes. `replace_file`
  // is more lenient and takes an empty parent as the current directory.
  if (parent.empty())
    return std::unexpected(IoError{IoErrorKind::InvalidInput, "file has no parent directory"});
  std::filesystem::path name = target.filename();
  // A path ending in a slash, such as "/data/", has an empty filename and stops here.
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(IoError{IoErrorKind::InvalidInput, "file has no name"});
  }
  // The mode is given at creation, so an `OwnerOnly` file is never open to others, even briefly.
  // The umask still applies: 0666 under umask 022 becomes 0644.
  const mode_t mode = permissions == FilePermissions::OwnerOnly ? 0600 : 0666;

  std::filesystem::path temp;
  UniqueFd fd;
  for (int attempt = 0; !fd.valid(); ++attempt) {
    // Attempts 0 to 63 each try one name; the 65th pass gives up and reports the last name tried.
    if (attempt == kTempNameAttempts) {
      return std::unexpected(os_error(EEXIST, fmt::format("create {}", temp.string())));
    }
    // For "a.json" in process 4120 with the counter at 7 this gives "a.json.4120.7.tmp". It lies
    // in the target's own folder because rename cannot cross file systems.
    temp = parent / fmt::format("{}.{}.{}.tmp", name.string(), ::getpid(), temp_counter.fetch_add(1));
    fd = UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    // Only a taken name is worth another round; a missing folder or a full disk would fail the
    // same way under the next name.
    if (!fd.valid() && errno != EEXIST) {
      return std::unexpected(os_error(errno, fmt::format("create {}", temp.string())));
    }
  }

  return write_sync_and_replace(std::move(fd), temp, target, produce);
}

// `temp` has to be on the same file system as `target`, or the final rename fails.
std::expected<void, IoError> write_file_through(const std::filesystem::path& temp,
                                                const std::filesystem::path& target, std::string_view bytes,
                                                FilePermissions permissions) {
  const mode_t mode = permissions == FilePermissions::OwnerOnly ? 0600 : 0666;
  // Whatever holds the name is removed and the file created anew: writing through an old one would write
  // into any file it is a hard link to, and keep its mode.
  UniqueFd fd;
  for (int attempt = 0; attempt < kTempNameAttempts && !fd.valid(); ++attempt) {
    // ENOENT is the usual case: no earlier file holds the name.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(os_error(errno, fmt::format("remove {}", temp.string())));
    }
    fd = UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    // EEXIST here means the name was taken again between the unlink and the open, so the next
    // round removes it once more.
    if (!fd.valid() && errno != EEXIST) {
      return std::unexpected(os_error(errno, fmt::format("create {}", temp.string())));
    }
  }
  if (!fd.valid()) return std::unexpected(os_error(EEXIST, fmt::format("create {}", temp.string())));
  return write_sync_and_replace(std::move(fd), temp, target,
                                [bytes](const ByteWriter& write) { return write(bytes); });
}

std::expected<void, IoError> replace_file(const std::filesystem::path& source,
                                          const std::filesystem::path& target) {
  if (::rename(source.c_str(), target.c_str()) != 0) {
    return std::unexpected(os_error(errno, fmt::format("rename {} to {}", source.string(), target.string())));
  }
  // A bare target name has an empty parent, which open would reject, so the current directory is
  // synced instead.
  std::filesystem::path dir = target.parent_path();
  return fsync_directory(dir.empty() ? std::filesystem::path(".") : dir);
}

std::expected<void, IoError> move_to_free_name(const std::filesystem::path& source,
                                               const std::filesystem::path& target) {
  // AT_FDCWD gives relative paths their usual meaning. A taken name fails with EEXIST, which
  // `os_error` turns into `AlreadyExists`.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    return std::unexpected(os_error(errno, fmt::format("rename {} to {}", source.string(), target.string())));
  }
  std::filesystem::path dir = target.parent_path();
  return fsync_directory(dir.empty() ? std::filesystem::path(".") : dir);
}

}  // namespace kestrova::platform
