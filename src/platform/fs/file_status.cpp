/*
 * Answers questions about paths from stat, directory reads and access, without changing anything
 * on disk. Status and stamp each come from a single stat call, so the values inside one result
 * belong together. Both listing functions end in `list_folder_fd`, which reads through its own
 * copy of the descriptor and returns the names gathered so far along with any error.
 */
#include "platform/fs/file_status.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/exclusive_file.h"
#include "platform/fs/stat_stamp.h"
#include "platform/io/fd.h"

namespace kestrova::platform {

std::expected<FileStatus, IoError> file_status(const std::filesystem::path& path, LinkMode mode) {
  struct stat st {};
  const int result = mode == LinkMode::NoFollow ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
  if (result != 0) return std::unexpected(io_error_from_errno(errno, fmt::format("stat {}", path.string())));
  // The three tests exclude one another, so their order is free; FIFOs, sockets and devices stay
  // `Other`. The link test can only hold after lstat, since stat has already gone through the
  // link.
  FileKind kind = FileKind::Other;
  if (S_ISREG(st.st_mode)) kind = FileKind::Regular;
  if (S_ISDIR(st.st_mode)) kind = FileKind::Directory;
  if (S_ISLNK(st.st_mode)) kind = FileKind::Symlink;
  return FileStatus{
      kind, FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}};
}

std::expected<FileStamp, IoError> file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(io_error_from_errno(errno, fmt::format("stat {}", path.string())));
  return file_stamp_of(st);
}

namespace {

// closedir also closes the descriptor that the stream took over.
struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

FolderListing list_folder(const std::filesystem::path& path) {
  // O_DIRECTORY makes a path to a plain file fail with ENOTDIR, which is reported as `NotFound`.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid())
    return FolderListing{{}, io_error_from_errno(errno, fmt::format("list {}", path.string()))};
  return list_folder_fd(fd.get(), path);
}

FolderListing list_folder_fd(int fd, const std::filesystem::path& shown) {
  FolderListing listing;
  // fdopendir takes the descriptor over: hand it a copy.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  // The copy shares its read position with `fd`, hence the rewind below: without it a second
  // listing of the same descriptor would start where the first ended.
  std::unique_ptr<DIR, CloseDir> dir(copy >= 0 ? ::fdopendir(copy) : nullptr);
  if (!dir) {
    // Recorded before the close, which may overwrite errno. The copy is closed by hand because no
    // stream owns it on this path.
    listing.error = io_error_from_errno(errno, fmt::format("list {}", shown.string()));
    if (copy >= 0) ::close(copy);
    return listing;
  }
  ::rewinddir(dir.get());
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) listing.error = io_error_from_errno(errno, fmt::format("list {}", shown.string()));
      return listing;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    listing.names.emplace_back(entry->d_name);
  }
}

std::expected<void, std::string> folder_writable(const std::filesystem::path& path) {
  // Adding or renaming an entry needs write permission on the folder and search permission to
  // reach names inside it.
  if (::access(path.c_str(), W_OK | X_OK) != 0) return std::unexpected(errno_text(errno));
  return {};
}

}  // namespace kestrova::platform
