#pragma once
// File steps that never replace an existing name: create-new, hard link, and a create-new copy. A name
// that is already taken comes back as `IoErrorKind::AlreadyExists`, so callers can move on to another name
// while other threads or processes publish into the same folder.
//
// Any thread; no locks: the file system decides between concurrent callers.

#include <expected>
#include <filesystem>

#include "platform/fs/atomic_file.h"

namespace kestrova::platform {

// Creates `path` empty with O_EXCL (0666 less the umask) and closes it. Never follows a link at `path`.
[[nodiscard]] std::expected<void, IoError> create_new_empty_file(const std::filesystem::path& path);

// The same with `bytes` in it, fsynced before it is closed, so the file is on disk when this returns. A
// write, fsync or close that fails removes the file again; a name that is taken is left alone.
[[nodiscard]] std::expected<void, IoError> create_new_file_synced(const std::filesystem::path& path,
                                                                  std::string_view bytes);

// link(2): `new_name` becomes a second name of `existing`.
[[nodiscard]] std::expected<void, IoError> hard_link(const std::filesystem::path& existing,
                                                     const std::filesystem::path& new_name);

// Copies `source` into `destination`, created with O_EXCL, through an 8 KiB buffer (interrupted reads and
// writes retried). A failed copy removes the partial destination; one that is taken is left alone.
[[nodiscard]] std::expected<void, IoError> copy_to_new_file(const std::filesystem::path& source,
                                                            const std::filesystem::path& destination);

// unlink(2) of a file (not a folder).
[[nodiscard]] std::expected<void, IoError> remove_file(const std::filesystem::path& path);

// mkdir(2) of `path` alone (0777 less the umask); `AlreadyExists` when the name is taken by anything.
[[nodiscard]] std::expected<void, IoError> create_folder(const std::filesystem::path& path);

// Creates `path` and missing ancestors (0777 less the umask). An existing folder is fine.
[[nodiscard]] std::expected<void, IoError> create_folders(const std::filesystem::path& path);

// Creates a new folder under `parent` with mode 0700 and a unique name starting with `prefix`
// (mkdtemp), for files no other local user may read or plant.
[[nodiscard]] std::expected<std::filesystem::path, IoError> create_private_folder(
    const std::filesystem::path& parent, std::string_view prefix);

// Kind of the errno value, as the other file layers map it.
[[nodiscard]] IoError io_error_from_errno(int error, std::string_view what);

}  // namespace kestrova::platform
