#include "daemon/tracks/partial_recovery.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "daemon/tracks/input_journal.h"
#include "platform/fs/exclusive_file.h"
#include "platform/fs/read_regular_file.h"
#include "platform/media/media_remux.h"
#include "platform/process/open_files.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPartialMarks[] = {".kestrova-partial.mp4", ".kestrova-partial.m4a"};
// An hour of pointer events at the highest rate is some 30 MB.
constexpr std::uint64_t kMaxJournalBytes = std::uint64_t{512} << 20;

// "recording (2).mov" for the second clash.
fs::path numbered(const fs::path& target, int n) {
  if (n == 0) return target;
  return target.parent_path() /
         fmt::format("{} ({}){}", target.stem().string(), n, target.extension().string());
}

PartialOutcome recover_one(const fs::path& partial, const std::string& final_name) {
  PartialOutcome out;
  out.partial = partial;
  const fs::path folder = partial.parent_path();
  // Written beside the target under a hidden name of its own, then linked to the first free name, so a
  // failed copy never leaves a half file under a name people open.
  const fs::path staging = folder / fmt::format(".{}.kestrova-recovering{}", final_name,
                                                fs::path(final_name).extension().string());
  std::error_code ec;
  fs::remove(staging, ec);  // an earlier recovery that died half way
  auto copied = platform::remux_media_file(partial, staging);
  if (!copied) {
    out.problem = copied.error();
    return out;
  }
  for (int n = 0; n < 10000; ++n) {
    const fs::path candidate = numbered(folder / final_name, n);
    auto linked = platform::hard_link(staging, candidate);
    if (linked) {
      out.published = candidate;
      break;
    }
    if (linked.error().kind != platform::IoErrorKind::AlreadyExists) {
      out.problem = linked.error().message;
      break;
    }
  }
  fs::remove(staging, ec);
  if (!out.published) return out;
  out.seconds = *copied;
  if (auto removed = platform::remove_file(partial); !removed) out.problem = removed.error().message;
  return out;
}

// `bytes` under `name` in `folder`, written beside it under a hidden name and linked, never over a file.
std::expected<void, std::string> publish_new(const fs::path& folder, const std::string& name,
                                             const std::string& bytes) {
  const fs::path staging = folder / fmt::format(".{}.kestrova-recovering", name);
  std::error_code ec;
  fs::remove(staging, ec);
  if (auto written = platform::create_new_file_synced(staging, bytes); !written)
    return std::unexpected(written.error().message);
  auto linked = platform::hard_link(staging, folder / name);
  fs::remove(staging, ec);
  if (!linked && linked.error().kind != platform::IoErrorKind::AlreadyExists)
    return std::unexpected(linked.error().message);
  return {};
}

// The input events a killed recording journalled become its "cursor.json" and "keys.json", for the
// length its video was recovered with; a stop that wrote them already leaves only the journal to remove.
void recover_input_journal(const fs::path& folder, double seconds) {
  const fs::path journal = folder / kInputJournalName;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(journal, ec)) || platform::file_is_open_anywhere(journal))
    return;
  const auto fail = [&](const std::string& why) {
    std::fputs(
        fmt::format("[recording] input events of {} not recovered: {}\n", folder.string(), why).c_str(),
        stderr);
  };
  if (!fs::exists(fs::symlink_status(folder / "cursor.json", ec))) {
    auto text = platform::read_regular_file_no_follow(journal, kMaxJournalBytes);
    if (!text) return fail(text.error().message);
    const std::optional<TrackFiles> files = track_files_from_journal(*text, seconds);
    if (files) {
      if (auto cursor = publish_new(folder, "cursor.json", files->cursor.dump(2)); !cursor)
        return fail(cursor.error());
      if (files->keys) {
        if (auto keys = publish_new(folder, "keys.json", files->keys->dump(2)); !keys)
          return fail(keys.error());
      }
    }
  }
  fs::remove(journal, ec);
}

void recover_in(const fs::path& folder, std::vector<PartialOutcome>& outcomes) {
  std::error_code ec;
  std::optional<double> seconds;  // of the longest recovered file: the recording's length
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const auto name = partial_final_name(entry.path().filename().string());
    if (!name || entry.is_symlink(ec) || !entry.is_regular_file(ec)) continue;
    if (platform::file_is_open_anywhere(entry.path())) continue;  // a recording still in progress
    outcomes.push_back(recover_one(entry.path(), *name));
    if (outcomes.back().published) seconds = std::max(seconds.value_or(0), outcomes.back().seconds);
  }
  if (seconds) recover_input_journal(folder, *seconds);
}

}  // namespace

std::optional<std::string> partial_final_name(std::string_view file_name) {
  if (!file_name.starts_with('.')) return std::nullopt;
  for (std::string_view mark : kPartialMarks) {
    if (!file_name.ends_with(mark) || file_name.size() <= mark.size() + 1) continue;
    const std::string name(file_name.substr(1, file_name.size() - mark.size() - 1));
    if (name == "camera") return "camera.mov";
    if (name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
    return name;
  }
  return std::nullopt;
}

std::vector<PartialOutcome> recover_partial_recordings(const fs::path& folder) {
  std::vector<PartialOutcome> outcomes;
  recover_in(folder, outcomes);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".kestrova" && !entry.is_symlink(ec) && entry.is_directory(ec))
      recover_in(entry.path(), outcomes);
  }
  return outcomes;
}

int run_partial_recovery(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    for (const PartialOutcome& outcome : recover_partial_recordings(argv[i])) {
      nlohmann::ordered_json line{{"partial", outcome.partial.string()}, {"seconds", outcome.seconds}};
      if (outcome.published) line["published"] = outcome.published->string();
      if (!outcome.problem.empty()) line["problem"] = outcome.problem;
      std::fputs((line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n").c_str(),
                 stdout);
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace kestrova
