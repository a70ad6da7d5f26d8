/*
 * Finds temporary screenshots whose process has ended and either publishes or removes them. The
 * name parser decides which files qualify, `recover_left_captures` works through one folder and
 * only collects outcomes, and the background entry point chooses the folders and prints the
 * results. A problem with one file is recorded and the rest are still handled.
 */
#include "app/capture/capture_recovery.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "app/capture/capture_files.h"
#include "app/capture/screenshot_jobs.h"
#include "app/config/settings_store.h"
#include "app/naming/naming_pattern.h"
#include "app/runtime/app_trace.h"
#include "app/runtime/main_thread.h"
#include "platform/clock/local_time.h"
#include "platform/fs/exclusive_file.h"
#include "platform/image/png_check.h"
#include "platform/process/process_alive.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = ".kestrova-";
constexpr std::string_view kSuffix = ".tmp.png";

// Accepts a number only when it fills the whole text: "12a" stops early and gives none, as do an
// empty text and a value too large for the type.
template <class T>
std::optional<T> whole_number(std::string_view text) {
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<TempCaptureName> parse_temp_capture_name(std::string_view name) {
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  // The prefix ends in '-' and the suffix contains none, so the two cannot overlap and the length
  // cannot go below zero.
  name = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  const std::size_t first = name.find('-');
  const std::size_t last = name.rfind('-');
  // At least two dashes are needed. From "1700000000000000000-3-4242" the dashes at 19 and 21 give
  // the time, counter 3 and process 4242. With a third dash the counter part would contain one and
  // fail to parse.
  if (first == std::string_view::npos || first == last) return std::nullopt;
  auto reserved = whole_number<std::uint64_t>(name.substr(0, first));
  auto counter = whole_number<std::uint64_t>(name.substr(first + 1, last - first - 1));
  auto pid = whole_number<std::uint32_t>(name.substr(last + 1));
  if (!reserved || !counter || !pid) return std::nullopt;
  return TempCaptureName{*reserved, *pid};
}

CaptureRecovery recover_left_captures(const fs::path& folder, std::string_view naming_pattern) {
  CaptureRecovery out;
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return out;  // no folder yet: nothing was left in it
  // Collected first, because publishing and removing change the folder that is being walked.
  std::vector<std::pair<fs::path, TempCaptureName>> left;
  for (const fs::directory_entry& entry : entries) {
    const auto parsed = parse_temp_capture_name(entry.path().filename().string());
    // `is_regular_file` follows links, so links need the second check.
    if (!parsed || !entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    if (platform::process_is_alive(parsed->pid)) continue;  // a capture of a running copy
    left.emplace_back(entry.path(), *parsed);
  }
  const std::string_view pattern = naming_pattern.empty() ? kDefaultNamingPattern : naming_pattern;
  for (const auto& [temp, name] : left) {
    // Three outcomes: an unreadable file stays and is listed as a problem, an incomplete one is
    // removed, and a whole one is published.
    auto whole = platform::png_file_is_whole(temp);
    if (!whole) {
      out.problems.push_back(fmt::format("Could not read {}: {}", temp.string(), whole.error().message));
      continue;
    }
    if (!*whole) {
      if (auto removed = platform::remove_file(temp); !removed) {
        out.problems.push_back(
            fmt::format("Could not remove {}: {}", temp.string(), removed.error().message));
      } else {
        out.removed.push_back(temp);
      }
      continue;
    }
    // The division drops the fraction: 1700000000999999999 ns becomes second 1700000000.
    const auto reserved_s = static_cast<long long>(name.reserved_ns / 1'000'000'000u);
    const fs::path target = folder / expand_naming_pattern(pattern, kScreenshotKindWord, "png",
                                                           platform::local_time_at(reserved_s));
    auto published = publish_capture_file(temp, target);
    if (!published) {
      out.problems.push_back(
          fmt::format("Could not publish {}: {}", temp.string(), published.error().display()));
    } else {
      // Records the path that publishing returned, which need not be the target asked for.
      out.published.push_back(*published);
    }
  }
  return out;
}

void recover_left_captures_in_background(const SettingsStore& settings, const AppTrace& trace) {
  // Both are captured by copy, so the closure does not depend on the caller's references.
  run_in_background([settings, trace] {
    const fs::path pictures = pictures_folder();
    std::vector<fs::path> folders{
        capture_target_path(screenshot_record_name(settings), pictures).parent_path(),
        (pictures.empty() ? fs::path(".") : pictures) / "Kestrova"};
    std::error_code ec;
    // Two spellings of one folder would be scanned twice. If the comparison fails, for instance
    // because a folder does not exist, both stay, and a missing one yields nothing.
    if (fs::equivalent(folders[0], folders[1], ec)) folders.pop_back();
    const std::string pattern = settings_snapshot(settings).storage.naming_pattern;
    std::size_t count = 0;
    for (const fs::path& folder : folders) {
      const CaptureRecovery recovered = recover_left_captures(folder, pattern);
      for (const fs::path& path : recovered.published) {
        std::fputs(fmt::format("[capture] published a screenshot an earlier run left unfinished: {}\n",
                               path.string())
                       .c_str(),
                   stderr);
      }
      for (const fs::path& path : recovered.removed) {
        std::fputs(
            fmt::format("[capture] removed an incomplete screenshot an earlier run left: {}\n", path.string())
                .c_str(),
            stderr);
      }
      for (const std::string& problem : recovered.problems) {
        std::fputs(fmt::format("[capture] {}\n", problem).c_str(), stderr);
      }
      // Problems are not counted: 2 published, 1 removed and 1 problem make 3.
      count += recovered.published.size() + recovered.removed.size();
    }
    // Only when there was something: a clean start traces nothing of it.
    if (count > 0) trace.line("startup", fmt::format("captures-recovered {}", count));
  });
}

}  // namespace kestrova
