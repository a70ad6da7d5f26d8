#pragma once
// What the user is told when adding a capture trims the history and removes older captures' files.

#include <optional>

#include "app/history/history_store.h"

namespace kestrova {

// The deletion notice for the captures a trim removed for good, none when it removed none: for one, the
// editors' own notice ("Screenshot deleted" with the file's name, or "Video deleted"); for more, "Captures
// deleted" with their count and names. Callers show it only when `showDeletionNotifications` is on.
[[nodiscard]] std::optional<Notice> history_trim_notice(const HistoryAddOutcome& outcome);

}  // namespace kestrova
