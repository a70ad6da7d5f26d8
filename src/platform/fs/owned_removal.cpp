/*
 * Removes single files and empty folders, but only when the entry is of the kind the caller
 * expects. Each removal ends in `remove_at`, which looks at the name relative to an open folder
 * descriptor and then unlinks it through that same descriptor. The path functions open the parent
 * folder for one call, while `OpenFolder` holds its descriptor, so its later steps stay in that
 * folder even if its path is renamed. An entry that is already gone or of another kind is a normal
 * result, not an error.
 */
#include "platform/fs/owned_removal.h"

#include <cerrno>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/exclusive_file.h"

namespace kestrova::platform {
namespace {

namespace fs = std::filesystem;

// Returns a bare `unexpected`, which converts to any `expected` with an `IoError`, so functions
// with different value types can share it.
std::unexpected<IoError> failure(int error, std::string_view what, const fs::path& path) {
  return std::unexpected(io_error_from_errno(error, fmt::format("{} {}", what, path.string())));
}

// A name inside one folder: no separator, not "." or "..".
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Picks both the type test and the unlinkat flag in `remove_at`; the two must agree, as
// AT_REMOVEDIR works on folders alone.
enum class Entry : std::uint8_t { File, Folder };

// The entry `name` of the folder `dir_fd` when it is a regular file (`File`) or an empty folder (`Folder`);
// `shown` names it in errors.
std::expected<Removal, IoError> remove_at(int dir_fd, const char* name, const fs::path& shown, Entry entry) {
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW describes the link itself, so a link to a regular file fails the type test
  // below and is left in place.
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Removal::Absent;
    return failure(errno, "stat", shown);
  }
  if (entry == Entry::File ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) return Removal::LeftInPlace;
  // unlinkat never follows a link: were the name swapped since the stat, only that link would go.
  if (::unlinkat(dir_fd, name, entry == Entry::File ? 0 : AT_REMOVEDIR) != 0) {
    // Another process removed the entry after the stat, which leaves the state the caller wanted.
    if (errno == ENOENT) return Removal::Absent;
    // EISDIR and ENOTDIR mean the entry changed kind after the stat. ENOTEMPTY and EEXIST are the
    // two codes a system may give for a folder that still has entries, and EBUSY covers one in
    // use, such as a mount point.
    if (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR || errno == EBUSY)
      return Removal::LeftInPlace;
    return failure(errno, "remove", shown);
  }
  return Removal::Removed;
}

// The folder holding `path` and the name of `path` in it.
std::expected<std::pair<UniqueFd, std::string>, IoError> parent_and_name(const fs::path& path) {
  // "logs/" has an empty filename and is refused, so a folder must be given without its trailing
  // slash.
  const std::string name = path.filename().string();
  if (!plain_name(name)) {
    return std::unexpected(
        IoError{IoErrorKind::InvalidInput, fmt::format("{} does not name a file", path.string()), 0});
  }
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  UniqueFd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return failure(errno, "open", parent);
  return std::pair{std::move(fd), name};
}

std::expected<Removal, IoError> remove_by_path(const fs::path& path, Entry entry) {
  auto parent = parent_and_name(path);
  if (!parent) {
    // With no parent folder the entry cannot exist either, so this counts as `Absent`, just like a
    // missing entry.
    if (parent.error().kind == IoErrorKind::NotFound) return Removal::Absent;
    return std::unexpected(std::move(parent).error());
  }
  return remove_at(parent->first.get(), parent->second.c_str(), path, entry);
}

std::unexpected<IoError> bad_name(const fs::path& folder, std::string_view name) {
  return std::unexpected(IoError{IoErrorKind::InvalidInput,
                                 fmt::format("\"{}\" is not a name inside {}", name, folder.string()), 0});
}

}  // namespace

std::expected<Removal, IoError> remove_regular_file(const fs::path& path) {
  return remove_by_path(path, Entry::File);
}

std::expected<Removal, IoError> remove_empty_folder(const fs::path& path) {
  return remove_by_path(path, Entry::Folder);
}

std::expected<OpenFolder, IoError> OpenFolder::open(const fs::path& path) {
  // O_NOFOLLOW guards only the last part of the path; links in the folders leading to it are still
  // followed.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.valid()) return OpenFolder(std::move(fd), path);
  const int error = errno;
  // These codes can also come from an earlier part of the path. The lstat tells the cases apart:
  // if it succeeds, `path` itself exists and is no folder; if it fails, the first error is
  // reported, so "a.txt/b" comes out as `NotFound`.
  if (error == ELOOP || error == ENOTDIR) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      return std::unexpected(
          IoError{IoErrorKind::InvalidInput, fmt::format("{} is not a folder", path.string()), 0});
    }
  }
  return failure(error, "open", path);
}

// Listing leaves the descriptor open and starts at the beginning, so it can be repeated and mixed
// with removals.
FolderListing OpenFolder::list() const {
  return list_folder_fd(fd_.get(), path_);
}

std::expected<Removal, IoError> OpenFolder::remove_regular_file(std::string_view name) const {
  // The check keeps the call inside this folder: a name like "../x" would otherwise be resolved by
  // the kernel to an entry elsewhere.
  if (!plain_name(name)) return bad_name(path_, name);
  // The view may lack a terminating zero, so it is copied; the temporary string lives until
  // `remove_at` has returned.
  return remove_at(fd_.get(), std::string(name).c_str(), path_ / name, Entry::File);
}

std::expected<Removal, IoError> OpenFolder::remove_empty_folder(std::string_view name) const {
  if (!plain_name(name)) return bad_name(path_, name);
  return remove_at(fd_.get(), std::string(name).c_str(), path_ / name, Entry::Folder);
}

std::expected<OpenFolder, IoError> OpenFolder::open_folder(std::string_view name) const {
  if (!plain_name(name)) return bad_name(path_, name);
  const fs::path shown = path_ / name;
  UniqueFd fd(
      ::openat(fd_.get(), std::string(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.valid()) return OpenFolder(std::move(fd), shown);
  const int error = errno;
  // No lstat is needed as in `open`: `name` is a single part under a folder already open, so these
  // codes can only concern the entry itself.
  if (error == ELOOP || error == ENOTDIR) {
    return std::unexpected(
        IoError{IoErrorKind::InvalidInput, fmt::format("{} is not a folder", shown.string()), 0});
  }
  return failure(error, "open", shown);
}

}  // namespace kestrova::platform
