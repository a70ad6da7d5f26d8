#pragma once
// Rewriting a file the user owns without ever losing it: a saved screenshot keeps its inode, hard links,
// owner, mode and encryption, and its old bytes survive a failed write.
//
// A destination that does not exist is created exclusively (never through a link) and removed again when
// its write fails. An existing one is opened once for reading and writing and held under an advisory
// `flock` until the call ends; its identity (device and inode) is compared before and after the open. Its
// old bytes are first copied into "original" (0600) inside a fresh staging folder "kestrova-save-{pid}-{seq}"
// (0700, ours, no POSIX ACL) of the caller's staging parent, flushed and length-checked; beside it the file
// "destination" records which file the copy belongs to. Only then is the destination written over from its
// start, cut to the new length and flushed. A failed write puts the old bytes back through the same handle.
//
// A process killed while it writes leaves the destination cut short. The staging parent is therefore a
// folder that outlives a reboot (not the temporary directory), and `restore_unfinished_writes` at the next
// start puts the old bytes back from every copy whose process has ended.
//
// Any thread, several at once: the staging sequence is the only shared state (atomic). Blocks on disk I/O;
// never on a UI thread. Shows and logs nothing: the caller turns the note or the error into a message.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/atomic_file.h"

namespace kestrova::platform {

struct RecoveryWriteOutcome {
  // The new bytes are in place, but the recovery copy or its folder could not be removed; a sentence for
  // the user saying what remains where.
  std::optional<std::string> leftover_note;
};

// `staging_parent` must exist; the staging folder is made directly in it.
[[nodiscard]] std::expected<RecoveryWriteOutcome, IoError> write_file_with_recovery_backup(
    const std::filesystem::path& destination, std::string_view bytes,
    const std::filesystem::path& staging_parent);

struct UnfinishedWrites {
  std::vector<std::filesystem::path> restored;  // destinations that hold their old bytes again
  std::vector<std::string> problems;            // one sentence for each copy left where it is
};

// The staging folders in `staging_parent` that an ended process left (never this process's own, never one
// whose destination another process holds locked): a destination that is still the same file and no
// longer holds its old bytes gets them back through a locked handle; then the folder is removed. A folder
// with no record had not touched its destination yet and is removed. A destination that is gone or was
// replaced keeps the copy, named in a problem. Blocks on disk I/O; background threads only.
[[nodiscard]] UnfinishedWrites restore_unfinished_writes(const std::filesystem::path& staging_parent);

}  // namespace kestrova::platform
