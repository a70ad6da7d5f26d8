/*
 * Scans the recordings folder for staging files, has a child process make them whole, and turns
 * the child's line-by-line report into log lines, history entries and notices.
 * `recover_left_recordings_in_background` drives the steps in one background task and hops to the
 * main thread only to show the notices. The scan comes first, so a start with nothing left behind
 * spawns no process. `RecoveredRecordings` carries the parsed report between the later steps. The
 * parser and the notice text work from their arguments alone, without touching files.
 */
#include "app/capture/recording_recovery.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <QStandardPaths>

#include "app/config/settings_store.h"
#include "app/history/history_store.h"
#include "app/runtime/app_trace.h"
#include "app/runtime/main_thread.h"
#include "app/system/notifications.h"
#include "app/video_jobs/recording_handoff.h"
#include "common/json/json.h"
#include "platform/io/wake_event.h"
#include "platform/ipc/local_socket.h"
#include "platform/process/child_process.h"
#include "platform/process/executable_path.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPartialMark = ".kestrova-partial.";
// The child copies every partial once; a long recording takes a while, a hung one must not hold us for ever.
constexpr auto kRecoveryLimit = std::chrono::hours(1);
// Cap on the child's output handed to `read_to_end`: 16 * 1,048,576 = 16,777,216 bytes.
constexpr std::size_t kMaxReportBytes = 16 * 1024 * 1024;

// Looks at direct entries only and stops at the first hit. A folder that cannot be opened gives an
// end iterator together with `ec`, so a missing folder counts as holding nothing.
bool holds_partial(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // All three tests must hold: ".a.kestrova-partial.mp4" counts, while "a.kestrova-partial.mp4"
    // lacks the leading dot and ".a.kestrova-partial.json" has the excluded ending.
    if (name.starts_with('.') && name.find(kPartialMark) != std::string::npos && !name.ends_with(".json"))
      return true;
  }
  return false;
}

// The newline is joined on first so that one `fputs` writes the whole line; with two calls, output
// of another thread could land in between.
void log_line(const std::string& text) {
  std::fputs((text + "\n").c_str(), stderr);
}

// Runs the child over `folder` and gives its standard output.
std::expected<std::string, std::string> run_recovery_child(const fs::path& folder) {
  auto program = platform::executable_path();
  if (!program)
    return std::unexpected(fmt::format("cannot find this program: {}", std::strerror(program.error())));
  auto started = platform::ChildProcess::spawn(*program, {"--recover-recordings", folder.string()});
  if (!started)
    return std::unexpected(fmt::format("cannot start the recovery: {}", std::strerror(started.error())));
  // Nothing is sent to the child, so our end of its standard input is given up at once.
  started->stdin_write.reset();
  // `read_to_end` takes a wake event that can interrupt it; this one is local and never signalled,
  // so it cannot cut the read short.
  auto never = platform::WakeEvent::create();
  if (!never) return std::unexpected(std::string(std::strerror(never.error())));
  // The output is read before the child is waited for. A child whose output pipe is full blocks in
  // its write, so waiting for its exit first could leave both sides stuck.
  auto text =
      platform::read_to_end(started->stdout_read.get(), kMaxReportBytes,
                            std::chrono::duration_cast<std::chrono::milliseconds>(kRecoveryLimit), *never);
  (void)started->child.wait();
  // The result of the wait is dropped; only the read decides whether there is a report to use.
  if (!text) return std::unexpected("the recovery did not finish");
  return *text;
}

// Each recovered project joins the history as a stopped recording does, once: a folder the history
// already lists (a stop that got that far) is not added again. The notices of the additions that warn.
std::vector<Notice> add_to_history(HistoryStore& history, const RecoveredRecordings& recovered,
                                   std::uint64_t max_items) {
  std::vector<Notice> notices;
  // Loaded once, before the loop. Entries added below are not in `listed`, which is enough because
  // `recordings` holds each path once.
  const std::vector<HistoryItem> listed = history.load_history_or_log();
  for (const RecoveredRecording& recording : recovered.recordings) {
    // Only project folders go into the history: a bare video file is passed over, and so is a path
    // without a parent, such as "a.kestrova" alone.
    if (recording.path.parent_path().empty() || recording.path.extension() != ".kestrova") continue;
    // Paths are compared as text, so a match needs the same spelling as in the stored item.
    const bool known = std::any_of(listed.begin(), listed.end(), [&](const HistoryItem& item) {
      return item.original_path == recording.path.string();
    });
    if (known) continue;
    if (auto notice = report_history_add_result(
            history.add_capture_to_history(recording_history_item(recording.path, recording.seconds),
                                           max_items),
            "recording"))
      notices.push_back(std::move(*notice));
  }
  return notices;
}

}  // namespace

bool has_partial_recordings(const fs::path& folder) {
  if (holds_partial(folder)) return true;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    // The extension is tested before the file system is asked, and a plain file named "a.kestrova"
    // is not opened as a folder.
    if (entry.path().extension() == ".kestrova" && entry.is_directory(ec) && holds_partial(entry.path()))
      return true;
  }
  return false;
}

// Judges each line on its own: one that is not JSON, or not an object, is skipped, so stray output
// does not lose the rest. A line carrying both "published" and "problem" counts in both lists.
RecoveredRecordings read_recovery_report(const std::string& lines) {
  RecoveredRecordings out;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    auto value = parse_json(line);
    if (!value || !value->value.is_object()) continue;
    const Json& object = value->value;
    const std::string partial = object.value("partial", "");
    if (object.contains("published") && object["published"].is_string()) {
      const fs::path published = object["published"].get<std::string>();
      out.published.push_back(published);
      // A project's sound and camera tracks belong to its one recording.
      const fs::path recording =
          published.parent_path().extension() == ".kestrova" ? published.parent_path() : published;
      // A missing or non-numeric length counts as 0, which the maximum below lets a longer track
      // of the same recording replace.
      const double seconds =
          object.contains("seconds") && object["seconds"].is_number() ? object["seconds"].get<double>() : 0;
      // Example: "/r/a.kestrova/x.mp4" with 10 s and "/r/a.kestrova/y.m4a" with 12 s both map to
      // "/r/a.kestrova", giving two `published` entries but one recording of 12 s. A bare
      // "/r/b.mp4" stands for itself.
      auto same = std::find_if(out.recordings.begin(), out.recordings.end(),
                               [&](const RecoveredRecording& r) { return r.path == recording; });
      if (same == out.recordings.end()) {
        out.recordings.push_back({recording, seconds});
      } else {
        same->seconds = std::max(same->seconds, seconds);
      }
    }
    if (object.contains("problem") && object["problem"].is_string()) {
      out.problems.push_back(fmt::format("{}: {}", partial, object["problem"].get<std::string>()));
    }
  }
  return out;
}

// With 2 recordings, 1 problem and the folder "/x" the text is "2 recordings that ended
// unexpectedly were saved in /x. One unfinished recording could not be read and was left where it
// was, in /x." The first number counts recordings, the second counts problem lines, so several
// files of one project can raise it.
std::string recovery_notice(const RecoveredRecordings& recovered, const fs::path& folder) {
  const std::size_t saved = recovered.recordings.size();
  const std::size_t left = recovered.problems.size();
  if (saved == 0 && left == 0) return {};
  std::string text;
  if (saved > 0) {
    text = fmt::format("{} that ended unexpectedly {} saved in {}.",
                       saved == 1 ? "A recording" : fmt::format("{} recordings", saved),
                       saved == 1 ? "was" : "were", folder.string());
  }
  if (left > 0) {
    if (!text.empty()) text += " ";
    text +=
        fmt::format("{} could not be read and {} left where {}, in {}.",
                    left == 1 ? "One unfinished recording" : fmt::format("{} unfinished recordings", left),
                    left == 1 ? "was" : "were", left == 1 ? "it was" : "they were", folder.string());
  }
  return text;
}

void recover_left_recordings_in_background(const SettingsStore& settings, const AppTrace& trace,
                                           std::shared_ptr<Notifier> notifier,
                                           std::shared_ptr<HistoryStore> history) {
  // The task holds its own copies of `settings` and `trace` and owns its share of both pointers,
  // since it can outlive the references passed in.
  run_in_background([settings, trace, notifier = std::move(notifier), history = std::move(history)] {
    // One snapshot serves the whole task, so a settings change while the child runs cannot pair
    // the old folder with a new history limit.
    const SettingsConfig config = settings_snapshot(settings);
    const fs::path videos =
        fs::path(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation).toStdString());
    const fs::path folder = recordings_folder(config.storage.recordings_path, videos);
    if (!has_partial_recordings(folder)) return;
    auto report = run_recovery_child(folder);
    // A failed child is only logged: no history entry, trace line or notice follows.
    if (!report) {
      log_line(fmt::format("[recording] could not recover the recordings left in {}: {}", folder.string(),
                           report.error()));
      return;
    }
    const RecoveredRecordings recovered = read_recovery_report(*report);
    for (const fs::path& path : recovered.published)
      log_line(fmt::format("[recording] recovered a recording that ended unexpectedly: {}", path.string()));
    for (const std::string& problem : recovered.problems)
      log_line(fmt::format("[recording] left {}", problem));
    std::vector<Notice> history_notices;
    if (config.history.enabled && history)
      history_notices =
          add_to_history(*history, recovered, history_limit_from_setting(config.history.max_items));
    trace.line("startup", fmt::format("recordings-recovered {}", recovered.recordings.size()));
    std::string notice = recovery_notice(recovered, folder);
    // Checked after the log, the history and the trace, so a missing notifier costs nothing but
    // the notices.
    if (!notifier || (notice.empty() && history_notices.empty())) return;
    post_to_main_thread(
        [notifier, notice = std::move(notice), history_notices = std::move(history_notices)]() mutable {
          if (!notice.empty()) show_notification_owned(*notifier, "Recordings recovered", std::move(notice));
          for (const Notice& n : history_notices)
            show_notification_with_detail(*notifier, n.title, n.message);
        });
  });
}

}  // namespace kestrova
