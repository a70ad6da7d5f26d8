#pragma once
// What history_store.cpp and history_owned_paths.cpp share: the log, the error of a failed file call and
// the owned paths of entries as the store compares and removes them.

#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/history/history_store.h"
#include "platform/fs/exclusive_file.h"

namespace kestrova::history_detail {

inline void log_line(std::string_view text) {
  std::fputs(fmt::format("{}\n", text).c_str(), stderr);
}

inline platform::IoError invalid_data(std::string message) {
  return platform::IoError{platform::IoErrorKind::InvalidInput, std::move(message), 0};
}

inline platform::IoError from_error_code(const std::error_code& ec, std::string_view what) {
  return platform::io_error_from_errno(ec.value(), what);
}

// What an entry names before its paths are resolved: the capture, or its project folder, or the video and
// its sidecars.
std::vector<OwnedPath> raw_owned_paths(const HistoryItem& item);
// Whatever cannot be looked at counts as absent.
bool path_exists(const std::filesystem::path& path);
// Whether any path of `mine` overlaps a path of `theirs`.
bool overlaps_any(const std::vector<OwnedPath>& mine, const std::vector<OwnedPath>& theirs);
// The owned paths of every entry, or the first failure.
std::expected<std::vector<OwnedPath>, platform::IoError> owned_paths_of(
    const std::vector<HistoryItem>& items);

}  // namespace kestrova::history_detail
