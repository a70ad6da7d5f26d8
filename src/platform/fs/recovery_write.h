#pragma once
// Rewriting a file the user owns without ever losing it: a saved screenshot keeps its inode, hard links,
// owner, mode and encryption, and its old bytes survive a failed write.
//
// A destination that does not exist is created exclusively (never through a link) and removed again when
// its write fails. An existing one is opened once for reading and writing and held under an advisory
// `flock` until the call ends; its identity (device and inode) is compared before and after the open. Its
// old bytes are first copied into "original" (0600) inside a fresh staging folder "kestrova-save-{pid}-{seq}"
// (0700, ours, no POSIX ACL) of `$TMPDIR` or the system's temporary directory, flushed and length-checked;
// only then is the destination written over from its start, cut to the new length and flushed. A failed
// write puts the old bytes back through the same handle.
//
// Any thread, several at once: the staging sequence is the only shared state (atomic). Blocks on disk I/O;
// never on a UI thread. Shows and logs nothing: the caller turns the note or the error into a message.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs/atomic_file.h"

namespace kestrova::platform {

struct RecoveryWriteOutcome {
  // The new bytes are in place, but the recovery copy or its folder could not be removed; a sentence for
  // the user saying what remains where.
  std::optional<std::string> leftover_note;
};

[[nodiscard]] std::expected<RecoveryWriteOutcome, IoError> write_file_with_recovery_backup(
    const std::filesystem::path& destination, std::string_view bytes);

// The staging folders are made in this folder: `$TMPDIR` when set, else the system's temporary directory.
[[nodiscard]] std::filesystem::path recovery_staging_parent();

}  // namespace kestrova::platform
