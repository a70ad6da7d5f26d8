#pragma once
// What a path names, read with or without following a link at its end, and the identity of the file
// itself (device and inode), which tells two names of one file apart from two copies; the names in a folder.
//
// Any thread; no state.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/atomic_file.h"

namespace kestrova::platform {

enum class FileKind : std::uint8_t { Regular, Directory, Symlink, Other };

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileStatus {
  FileKind kind = FileKind::Other;
  FileIdentity identity;
};

// One version of a file's bytes as far as its metadata tells: its identity, length and modification
// time. A file rewritten in place or replaced by a rename gets another stamp (short of a rewrite of the
// same length within the clock's granularity).
struct FileStamp {
  FileIdentity identity;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of what `path` leads to (links followed).
[[nodiscard]] std::expected<FileStamp, IoError> file_stamp(const std::filesystem::path& path);

// `NoFollow` reports a link at the end of `path` as `Symlink` (lstat); `Follow` reports what it leads to
// (stat). `NotFound` when nothing is there (or a folder on the way is not one).
enum class LinkMode : std::uint8_t { Follow, NoFollow };

[[nodiscard]] std::expected<FileStatus, IoError> file_status(const std::filesystem::path& path,
                                                             LinkMode mode);

// The entry names of a folder ("." and ".." left out) as the file system lists them: bytes, never decoded.
// `error` is what ended the listing early; the names before it stand (none when the folder did not open).
struct FolderListing {
  std::vector<std::string> names;
  std::optional<IoError> error;
};

[[nodiscard]] FolderListing list_folder(const std::filesystem::path& path);
// The same for the folder open as `fd` (left open, read from its start); `shown` names it in errors.
[[nodiscard]] FolderListing list_folder_fd(int fd, const std::filesystem::path& shown);

// Whether this process may create and rename files in the folder `path` (access W_OK and X_OK: its mode,
// its owner, a read-only mount). The system's text when it may not ("Permission denied (os error 13)").
[[nodiscard]] std::expected<void, std::string> folder_writable(const std::filesystem::path& path);

}  // namespace kestrova::platform
