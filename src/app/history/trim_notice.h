#pragma once
// What the user is told when adding a capture trims the history and removes older captures' files.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/history/history_store.h"

namespace kestrova {

// The captures that trims removed for good while their notice stays on screen, told as one notice: a burst
// of captures past the history limit shows one notice that counts them all, not one notice each.
class TrimmedCaptures {
 public:
  void add(std::span<const HistoryItem> deleted);
  void clear() { *this = {}; }
  // None before any was added; for one, the editors' own notice ("Screenshot deleted" with the file's name,
  // or "Video deleted"); for more, "Captures deleted" with their count and the names of the first
  // `kListedNames`, oldest first. Callers show it only when `showDeletionNotifications` is on.
  [[nodiscard]] std::optional<Notice> notice() const;

  static constexpr std::size_t kListedNames = 10;

 private:
  std::size_t count_ = 0;
  std::optional<HistoryItem> first_;  // the only one, while there is one
  std::vector<std::string> names_;    // at most kListedNames
};

}  // namespace kestrova
