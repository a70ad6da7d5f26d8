/*
 * Undoes saves that an earlier run left half written and tells the user about it. The background
 * task finds the recovery folder, has the platform layer restore what it can, logs the outcomes to
 * stderr, and posts a single notice to the main thread. Only unfinished_saves_folder creates the
 * folder; the start-up path merely looks for it.
 */
#include "app/windows/editor/unfinished_saves.h"

#include <cstdio>

#include <fmt/format.h>

#include "app/config/config_dir.h"
#include "app/runtime/app_trace.h"
#include "app/runtime/main_thread.h"
#include "app/system/notifications.h"
#include "platform/ipc/runtime_dir.h"

namespace kestrova {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> unfinished_saves_folder() {
  const fs::path folder = config_dir() / "unfinished-saves";
  if (auto made = platform::ensure_private_tree(folder); !made) return std::unexpected(made.error());
  return folder;
}

// Restored files and problems are joined into one text, the restored ones first. The result stays
// empty only if both lists are, which the start-up task takes as a sign to show nothing.
std::string unfinished_saves_notice(const platform::UnfinishedWrites& found) {
  std::string text;
  const std::size_t restored = found.restored.size();
  if (restored == 1) {
    text = fmt::format("A save that ended unexpectedly was undone: {} holds its previous picture again.",
                       found.restored.front().string());
  } else if (restored > 1) {
    std::string names;
    for (const fs::path& path : found.restored) names += (names.empty() ? "" : ", ") + path.string();
    text = fmt::format(
        "{} saves that ended unexpectedly were undone; these files hold their previous "
        "pictures again: {}.",
        restored, names);
  }
  for (const std::string& problem : found.problems) {
    if (!text.empty()) text += " ";
    text += fmt::format("A save that ended unexpectedly could not be undone: {}.", problem);
  }
  return text;
}

void restore_unfinished_saves_in_background(const AppTrace& trace, std::shared_ptr<Notifier> notifier) {
  // The trace is copied and the notifier shared, because the task can outlive the caller's
  // references.
  run_in_background([trace, notifier = std::move(notifier)] {
    // A missing folder means no save ever ran; it is not made here.
    const fs::path folder = config_dir() / "unfinished-saves";
    std::error_code ec;
    // The error_code overload does not throw, so a folder that cannot be examined ends the task
    // just as a missing one does.
    if (!fs::is_directory(folder, ec)) return;
    const platform::UnfinishedWrites found = platform::restore_unfinished_writes(folder);
    for (const fs::path& path : found.restored)
      std::fputs(fmt::format("[editor] undid a save that ended unexpectedly: {}\n", path.string()).c_str(),
                 stderr);
    for (const std::string& problem : found.problems)
      std::fputs(fmt::format("[editor] could not undo a save that ended unexpectedly: {}\n", problem).c_str(),
                 stderr);
    // Only restored files are counted in the trace; a run with nothing but problems still reaches
    // stderr and the notice.
    if (!found.restored.empty())
      trace.line("startup", fmt::format("saves-restored {}", found.restored.size()));
    std::string notice = unfinished_saves_notice(found);
    // Without a notifier the outcomes have already been logged, and only the notice is dropped.
    if (notice.empty() || !notifier) return;
    // The task holds its own share of the notifier until the main thread gets to it. It is mutable
    // so that the text can be moved out instead of copied.
    post_to_main_thread([notifier, notice = std::move(notice)]() mutable {
      show_notification_owned(*notifier, "Unfinished saves undone", std::move(notice));
    });
  });
}

}  // namespace kestrova
