// What the user is told after each kind of deletion, over the three places a deletion starts.

#include "app/history/history_deletion.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Kind = HistoryDeleteOutcome::Kind;
using Source = DeletionSource;

// Checks, row by row, which notices the user gets after a deletion or after clearing the history.
// history_delete_notices turns the outcome, the place the deletion began and the wish to see a
// success message into a flag and a list of notices; history_clear_notices does the same for the
// outcome of a clear, or for the error that prevented it. The texts are compared whole, so a
// changed wording has to be changed here as well.
TEST(HistoryDeleteNotices, Table) {
  struct Case {
    Kind kind;
    Source source;
    // Matters for the editors' success message alone: rows with false still expect their failure
    // and leftover notices.
    bool show_deleted;
    // True also for DeletedWithLeftover, because the capture is gone and only a recovery copy
    // stayed behind.
    bool deleted;
    std::vector<Notice> notices;
  };
  // Has a space in its last component, which the "Screenshot deleted" notice has to show as it is.
  const std::string path = "/pictures/shot 1.png";
  const Case cases[] = {
      {Kind::Deleted, Source::HistoryWindow, true, true, {}},
      {Kind::Deleted, Source::ImageEditor, true, true, {{"Screenshot deleted", "shot 1.png"}}},
      {Kind::Deleted, Source::ImageEditor, false, true, {}},
      {Kind::Deleted,
       Source::VideoEditor,
       true,
       true,
       {{"Video deleted", "The video has been permanently deleted"}}},
      {Kind::Deleted, Source::VideoEditor, false, true, {}},
      {Kind::DeletedWithLeftover,
       Source::HistoryWindow,
       true,
       true,
       {{"History recovery copy remains", "Could not remove the saved recovery copy at note"}}},
      {Kind::DeletedWithLeftover,
       Source::ImageEditor,
       true,
       true,
       {{"History recovery copy remains", "Could not remove the saved recovery copy at note"}}},
      // The store saves the index first: one it could not save keeps the entry and every file.
      {Kind::IndexNotSaved,
       Source::HistoryWindow,
       true,
       false,
       {{"Delete failed", "The capture could not be deleted. The history could not be saved: note"}}},
      {Kind::IndexNotSaved,
       Source::ImageEditor,
       true,
       false,
       {{"Delete failed", "The screenshot could not be deleted. The history could not be saved: note"}}},
      {Kind::IndexNotSaved,
       Source::VideoEditor,
       false,
       false,
       {{"Delete failed", "The recording could not be deleted. The history could not be saved: note"}}},
      {Kind::IndexNotSaved,
       Source::PreviewScreenshot,
       false,
       false,
       {{"Delete failed", "Could not delete the screenshot. The history could not be saved: note"}}},
      {Kind::IndexNotSaved,
       Source::PreviewRecording,
       false,
       false,
       {{"Delete failed", "Could not delete the recording. The history could not be saved: note"}}},
      {Kind::Deleted, Source::PreviewScreenshot, true, true, {}},
      {Kind::DeletedWithLeftover,
       Source::PreviewRecording,
       false,
       true,
       {{"History recovery copy remains", "Could not remove the saved recovery copy at note"}}},
      {Kind::AssetsNotDeleted,
       Source::PreviewRecording,
       false,
       false,
       {{"Delete failed", "Could not delete the recording."}}},
      {Kind::AssetsNotDeleted,
       Source::HistoryWindow,
       true,
       false,
       {{"Delete failed", "The capture could not be deleted"}}},
      {Kind::NotLoaded,
       Source::ImageEditor,
       true,
       false,
       {{"Delete failed", "The screenshot could not be deleted"}}},
      {Kind::NotFound,
       Source::VideoEditor,
       true,
       false,
       {{"Delete failed", "The recording could not be deleted"}}},
      {Kind::NotFound,
       Source::HistoryWindow,
       true,
       false,
       {{"Delete failed", "The capture could not be deleted"}}},
  };
  for (const Case& c : cases) {
    // The enums have no printed form here, so a failing row is named by the numbers of its kind
    // and source.
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " from " << static_cast<int>(c.source));
    // Every row passes "note" as the outcome's text. It may appear only for a leftover copy or an
    // unsaved index; the rows for AssetsNotDeleted, NotLoaded and NotFound expect a message
    // without it.
    const DeletionNotices got = history_delete_notices({c.kind, "note"}, c.source, c.show_deleted, path);
    EXPECT_EQ(got.deleted, c.deleted);
    EXPECT_EQ(got.notices, c.notices);
  }
  // A path without a final component names nothing.
  EXPECT_EQ(history_delete_notices({Kind::Deleted, ""}, Source::ImageEditor, true, "/").notices,
            (std::vector<Notice>{{"Screenshot deleted", ""}}));
}

// A clear gives at most one notice in these rows, and a failed save decides its title even when
// captures were kept as well.
TEST(HistoryClearNotices, Table) {
  HistoryItem kept;
  // Only the number of kept entries reaches the text, so one item can be listed twice to make "2
  // capture(s)".
  kept.id = "k";
  struct Case {
    const char* name;
    // The error side stands for an index that could not be read, in which case nothing was
    // deleted. A failed save is still an outcome, with its flag set to false.
    std::expected<HistoryClearOutcome, platform::IoError> outcome;
    std::vector<Notice> want;
  };
  // The outcomes list the kept entries, whether the index was saved, the save error and the
  // leftover note. With a failed save the message is put together from parts: the count is left
  // out when nothing was kept, and an empty error text is replaced by "history write failed".
  const Case cases[] = {
      {"all gone", HistoryClearOutcome{}, {}},
      {"one stayed",
       HistoryClearOutcome{{kept}, true, "", std::nullopt},
       {{"Clear history incomplete", "1 capture(s) could not be deleted. "}}},
      {"not saved",
       HistoryClearOutcome{{}, false, "disk full", std::nullopt},
       {{"History update failed", "Deleted captures may return in history after restart: disk full."}}},
      {"not saved, no text",
       HistoryClearOutcome{{kept, kept}, false, "", std::nullopt},
       {{"History update failed",
         "2 capture(s) could not be deleted. Deleted captures may return in history after restart: history "
         "write failed."}}},
      {"a note",
       HistoryClearOutcome{{}, true, "", "/c/history.json.bak"},
       {{"History recovery copy remains",
         "Could not remove the saved recovery copy at /c/history.json.bak"}}},
      {"unreadable",
       std::unexpected(platform::IoError{platform::IoErrorKind::InvalidInput, "bad json", 0}),
       {{"Clear history failed", "History could not be read. No captures were deleted. bad json"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(history_clear_notices(c.outcome), c.want);
  }
}

}  // namespace
}  // namespace kestrova
