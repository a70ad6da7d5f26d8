#pragma once
// Whole-file writes that readers see either before or after, never half done.
//
// Any thread; no locks. The temporary name is unique per process and attempt, so two threads writing the same
// target at once use different temporary files and the later rename wins.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kestrova::platform {

// `UnexpectedEnd`: a file held fewer (or more) bytes than a copy of it had to carry.
enum class IoErrorKind { InvalidInput, NotFound, PermissionDenied, AlreadyExists, UnexpectedEnd, Other };

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;
  int os_error = 0;  // errno, 0 when the error did not come from the system
};

// Who may read the new file. `OwnerOnly` (0600) for anything holding credentials.
enum class FilePermissions { Default, OwnerOnly };

// Writes `bytes` to "<name>.<pid>.<counter>.tmp" beside `target` (created exclusively; a name left by an
// earlier crash is skipped), fsyncs it, renames it over `target` and fsyncs the directory. On failure the
// temporary file is removed and `target` is untouched. `Default` permissions are 0666 less the umask.
[[nodiscard]] std::expected<void, IoError> write_file_atomically(
    const std::filesystem::path& target, std::string_view bytes,
    FilePermissions permissions = FilePermissions::Default);

// Takes the next piece of a file's bytes; false when it could not be written.
using ByteWriter = std::function<bool(std::string_view)>;

// The same, with the bytes handed to `produce`'s writer piece by piece as they are made, so a large file
// never stands whole in memory. `produce` returns false to give up (also after a failed write): the
// temporary file is removed, `target` is untouched, and the error is the write's, or InvalidInput
// "the file's content was given up" when no write failed.
[[nodiscard]] std::expected<void, IoError> write_file_atomically_from(
    const std::filesystem::path& target, const std::function<bool(const ByteWriter&)>& produce,
    FilePermissions permissions = FilePermissions::Default);

// The same discipline through a temporary file of the caller's naming, for stores whose companion file has a
// fixed name: whatever holds the name `temp` is removed and the file created anew (exclusively, never
// through a link of either kind), written, fsynced and renamed over `target`, then the directory is
// fsynced. On failure `temp` is removed and `target` is untouched.
[[nodiscard]] std::expected<void, IoError> write_file_through(
    const std::filesystem::path& temp, const std::filesystem::path& target, std::string_view bytes,
    FilePermissions permissions = FilePermissions::Default);

// Renames `source` over `target` and fsyncs the target's directory, so the move is on disk when this returns.
[[nodiscard]] std::expected<void, IoError> replace_file(const std::filesystem::path& source,
                                                        const std::filesystem::path& target);

// Renames `source` to `target` only while nothing holds that name (a file, a folder, a dangling link):
// AlreadyExists otherwise, decided by the kernel in the rename itself, so no other writer can slip in
// between a look and the move. Fsyncs the target's directory.
[[nodiscard]] std::expected<void, IoError> move_to_free_name(const std::filesystem::path& source,
                                                             const std::filesystem::path& target);

}  // namespace kestrova::platform
