#include "app/history/trim_notice.h"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/text/utf8.h"

namespace kestrova {
namespace {

// The file's name as text; empty when there is none or it is not UTF-8.
std::string file_name_text(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  return is_valid_utf8(name) ? name : std::string();
}

}  // namespace

std::optional<Notice> history_trim_notice(const HistoryAddOutcome& outcome) {
  const auto* added = std::get_if<HistoryAdded>(&outcome);
  if (!added || added->deleted.empty()) return std::nullopt;
  if (added->deleted.size() == 1) {
    const HistoryItem& item = added->deleted.front();
    if (item.type == HistoryItemKind::Video)
      return Notice{"Video deleted", "The video has been permanently deleted"};
    return Notice{"Screenshot deleted", file_name_text(item.original_path)};
  }
  std::vector<std::string> names;
  for (const HistoryItem& item : added->deleted) names.push_back(file_name_text(item.original_path));
  return Notice{"Captures deleted",
                fmt::format("{} older captures were removed to keep the history limit: {}", names.size(),
                            fmt::join(names, ", "))};
}

}  // namespace kestrova
