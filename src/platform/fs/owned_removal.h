#pragma once
// Removing what a program wrote and nothing else: a regular file by its name, a folder only once it is
// empty, and never through a link. A link, a device or a folder found where a file was written is left in
// place (it is not ours), as is a folder that still holds something.
//
// Any thread; no locks: the file system decides between concurrent callers.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/fs/atomic_file.h"
#include "platform/fs/file_status.h"
#include "platform/io/fd.h"

namespace kestrova::platform {

enum class Removal : std::uint8_t {
  Removed,
  Absent,      // nothing was there
  LeftInPlace  // something is there that this call does not remove
};

// unlink(2) of `path` when it is a regular file; a link at its end is not followed (and left in place).
// The folders on the way are followed as the system does.
[[nodiscard]] std::expected<Removal, IoError> remove_regular_file(const std::filesystem::path& path);

// rmdir(2) of `path` when it is an empty folder; a folder with entries, a link or a file is left in place.
[[nodiscard]] std::expected<Removal, IoError> remove_empty_folder(const std::filesystem::path& path);

// A folder opened without following a link at its end: the entries removed through it stay inside it even
// when its name is swapped for a link meanwhile.
class OpenFolder {
 public:
  // `NotFound` when nothing is there; `InvalidInput` when the name holds a link or anything but a folder.
  [[nodiscard]] static std::expected<OpenFolder, IoError> open(const std::filesystem::path& path);

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] FolderListing list() const;
  // The same rules as the free functions, for the entry `name` of this folder.
  [[nodiscard]] std::expected<Removal, IoError> remove_regular_file(std::string_view name) const;
  [[nodiscard]] std::expected<Removal, IoError> remove_empty_folder(std::string_view name) const;
  [[nodiscard]] std::expected<OpenFolder, IoError> open_folder(std::string_view name) const;

 private:
  OpenFolder(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  UniqueFd fd_;
  std::filesystem::path path_;
};

}  // namespace kestrova::platform
