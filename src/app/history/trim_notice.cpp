/*
 * Gathers the captures deleted by trimming and words one notice for them. Adding may happen in
 * several calls; the total keeps counting after the list of names is full, and the notice is
 * worded from both.
 */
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

void TrimmedCaptures::add(std::span<const HistoryItem> deleted) {
  for (const HistoryItem& item : deleted) {
    // Kept whole because the notice for a single capture depends on its kind and path.
    if (count_++ == 0) first_ = item;
    if (names_.size() < kListedNames) names_.push_back(file_name_text(item.original_path));
  }
}

std::optional<Notice> TrimmedCaptures::notice() const {
  if (count_ == 0) return std::nullopt;
  if (count_ == 1) {
    if (first_->type == HistoryItemKind::Video)
      return Notice{"Video deleted", "The video has been permanently deleted"};
    return Notice{"Screenshot deleted", file_name_text(first_->original_path)};
  }
  std::string message = fmt::format("{} older captures were removed to keep the history limit: {}", count_,
                                    fmt::join(names_, ", "));
  // With 5 captures and 3 names kept, this appends "and 2 more".
  if (count_ > names_.size()) message += fmt::format(" and {} more", count_ - names_.size());
  return Notice{"Captures deleted", std::move(message)};
}

}  // namespace kestrova
