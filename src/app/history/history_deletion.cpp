/*
 * Maps the store's outcome of a deletion or a clear to the titles and texts shown to the user,
 * without touching the store or the disk. Work starts in delete_capture_from_editor alone: it
 * hands the store call to run_history_task and passes the outcome through history_delete_notices
 * before calling done. For a single deletion, a failure returns from inside the switch with
 * deleted still false, while both deleted outcomes leave the switch and reach the line that sets
 * it.
 */
#include "app/history/history_deletion.h"

#include <fmt/format.h>

#include "app/history/history_tasks.h"

namespace kestrova {
namespace {

Notice recovery_copy(const std::string& note) {
  return {"History recovery copy remains",
          fmt::format("Could not remove the saved recovery copy at {}", note)};
}

// What the user is told when nothing was deleted, in the words of the window that asked.
std::string_view delete_failure_text(DeletionSource source) {
  switch (source) {
    case DeletionSource::HistoryWindow:
      return "The capture could not be deleted";
    case DeletionSource::ImageEditor:
      return "The screenshot could not be deleted";
    case DeletionSource::VideoEditor:
      return "The recording could not be deleted";
    case DeletionSource::PreviewScreenshot:
      return "Could not delete the screenshot.";
    case DeletionSource::PreviewRecording:
      return "Could not delete the recording.";
  }
  return {};
}

}  // namespace

DeletionNotices history_delete_notices(const HistoryDeleteOutcome& outcome, DeletionSource source,
                                       bool show_deletion_notifications, const std::filesystem::path& path) {
  using Kind = HistoryDeleteOutcome::Kind;
  DeletionNotices out;
  switch (outcome.kind) {
    // The store saves the index before it removes a file: an index it could not write keeps the entry
    // and every file it names.
    case Kind::IndexNotSaved: {
      const std::string_view failed = delete_failure_text(source);
      // The window texts end without a full stop and the preview texts with one, so the stop is
      // added only where it is missing: "The capture could not be deleted. The history could not
      // be saved: ...".
      out.notices.push_back({"Delete failed", fmt::format("{}{} The history could not be saved: {}", failed,
                                                          failed.ends_with('.') ? "" : ".", outcome.text)});
      return out;
    }
    case Kind::AssetsNotDeleted:
    case Kind::NotLoaded:
    case Kind::NotFound:
      out.notices.push_back({"Delete failed", std::string(delete_failure_text(source))});
      return out;
    case Kind::DeletedWithLeftover:
      // The capture itself is gone here, so this breaks instead of returning and deleted gets set.
      // The notice ignores show_deletion_notifications.
      out.notices.push_back(recovery_copy(outcome.text));
      break;
    case Kind::Deleted:
      // Success is announced for the two editors alone; the other sources get deleted = true and
      // an empty list.
      if (source == DeletionSource::ImageEditor && show_deletion_notifications) {
        const std::string name = path.has_filename() ? path.filename().string() : std::string();
        out.notices.push_back({"Screenshot deleted", name});
      } else if (source == DeletionSource::VideoEditor && show_deletion_notifications) {
        out.notices.push_back({"Video deleted", "The video has been permanently deleted"});
      }
      break;
  }
  out.deleted = true;
  return out;
}

std::vector<Notice> history_clear_notices(
    const std::expected<HistoryClearOutcome, platform::IoError>& outcome) {
  if (!outcome) {
    return {{"Clear history failed", fmt::format("History could not be read. No captures were deleted. {}",
                                                 outcome.error().message)}};
  }
  std::vector<Notice> out;
  const std::size_t n = outcome->kept.size();
  // Both problems share one notice, and an unsaved index decides its title: two kept captures with
  // a failed save give "History update failed", and the text starts with "2 capture(s) could not
  // be deleted."
  if (n > 0 || !outcome->index_saved) {
    std::string text = n > 0 ? fmt::format("{} capture(s) could not be deleted. ", n) : std::string();
    if (!outcome->index_saved) {
      text += fmt::format(
          "Deleted captures may return in history after restart: {}.",
          outcome->save_error.empty() ? std::string("history write failed") : outcome->save_error);
    }
    out.push_back(
        {outcome->index_saved ? "Clear history incomplete" : "History update failed", std::move(text)});
  }
  if (outcome->leftover_note) out.push_back(recovery_copy(*outcome->leftover_note));
  return out;
}

void delete_capture_from_editor(std::shared_ptr<HistoryStore> store, QObject* window,
                                std::filesystem::path path, HistoryItemKind kind,
                                bool show_deletion_notifications, std::function<void(DeletionNotices)> done) {
  const DeletionSource source =
      kind == HistoryItemKind::Video ? DeletionSource::VideoEditor : DeletionSource::ImageEditor;
  // The second callback turns the outcome into notices, so done never sees the raw outcome. Both
  // callbacks hold their own copy of path because they outlive this function's parameters.
  run_history_task(
      std::move(store), window, [path, kind](HistoryStore& s) { return s.delete_history_path(path, kind); },
      [path, source, show_deletion_notifications, done = std::move(done)](HistoryDeleteOutcome outcome) {
        done(history_delete_notices(outcome, source, show_deletion_notifications, path));
      });
}

}  // namespace kestrova
