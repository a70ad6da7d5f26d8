#pragma once
// What the user is told after a capture was deleted or the history cleared, from the history window or
// from an editor, and whether the capture is gone. Pure; any thread. The editors' deletions themselves run
// on a background thread through `delete_*_from_editor` (they take the store's lock and touch the disk).

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/history/history_store.h"

class QObject;

namespace kestrova {

// Where a deletion was asked for; the texts name the capture as that window knows it.
enum class DeletionSource : std::uint8_t {
  HistoryWindow,
  ImageEditor,
  VideoEditor,
  PreviewScreenshot,  // a capture preview's card
  PreviewRecording,
};

struct DeletionNotices {
  // The capture's files are gone (its window drops it or closes). An index that could not be saved is a
  // failure: the store then keeps the entry and its files.
  bool deleted = false;
  std::vector<Notice> notices;  // in the order to show
};

// `show_deletion_notifications` only governs the editors' "deleted" notices; `path` names the deleted file.
[[nodiscard]] DeletionNotices history_delete_notices(const HistoryDeleteOutcome& outcome,
                                                     DeletionSource source, bool show_deletion_notifications,
                                                     const std::filesystem::path& path = {});

// The notices after clearing: a read error, the captures that stayed, an index that did not save, a note.
[[nodiscard]] std::vector<Notice> history_clear_notices(
    const std::expected<HistoryClearOutcome, platform::IoError>& outcome);

// An editor's deletion of the capture it shows (after its confirmation): `delete_history_path` on a
// background thread, then on the main thread, while `window` lives, `done` with what to tell the user.
// The editor closes when `deleted` is set and shows the notices after that.
void delete_capture_from_editor(std::shared_ptr<HistoryStore> store, QObject* window,
                                std::filesystem::path path, HistoryItemKind kind,
                                bool show_deletion_notifications, std::function<void(DeletionNotices)> done);

}  // namespace kestrova
