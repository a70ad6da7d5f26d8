#pragma once
// The capture history: "history.json" in the configuration folder, newest entry first, and the files it
// owns. Every read-modify-write of the index runs under the store's lock, and a capture's files are removed
// only when no kept entry still owns them. An index that does not read is never rewritten.
//
// What an entry owns is what the recorder and the editor wrote for it: a screenshot is one regular file; a
// recording outside a project folder its video and sidecar files; a recording project folder the files of
// the recording and its editor in it, and the folder itself only once nothing else is left in it. Nothing is
// removed through a link, and what is not ours (a link, a folder or a device where a file was written) stays.
//
// The index is saved before files are removed, so "history.json" never names a file that is gone because a
// save failed; entries whose files could not be removed are put back with a second save.
//
// Threads: every store operation blocks on the lock and the file system; run them on a background thread
// (`history_tasks.h`). One `HistoryStore` per configuration folder in the process, so its lock covers every
// writer of that index. The free functions take no lock and touch only what their arguments name.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json/json.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/file_status.h"

namespace kestrova::platform {
class InputFile;
}

namespace kestrova {

enum class HistoryItemKind : std::uint8_t { Screenshot = 0, Video = 1 };

struct HistoryItem {
  std::string id;
  std::int64_t timestamp = 0;  // ms since 1970 UTC
  std::string original_path;
  HistoryItemKind type = HistoryItemKind::Screenshot;
  std::optional<Json> editor_state;  // the annotation document, kept as read (checked on read)
  std::optional<double> duration;    // seconds; recordings only
  bool operator==(const HistoryItem&) const = default;
};

// "history.json" under `config_dir`.
[[nodiscard]] std::filesystem::path history_json_path(const std::filesystem::path& config_dir);

// The largest index read: room for a few editor documents with embedded background pictures.
inline constexpr std::uint64_t kMaxHistoryFileBytes = 1ull << 30;

// A missing or empty file is an empty list; bad JSON or a bad entry is an `InvalidInput` error with the
// reason. Only a regular file of at most `kMaxHistoryFileBytes` is read, opened without blocking, so a FIFO
// or a device is refused at once.
[[nodiscard]] std::expected<std::vector<HistoryItem>, platform::IoError> read_history_items(
    const std::filesystem::path& path);
// Pretty-printed (two spaces), no trailing newline; creates the folder. Replaces the file atomically.
// The value is a leftover note of the writer, none so far: the rename leaves no recovery copy.
[[nodiscard]] std::expected<std::optional<std::string>, platform::IoError> write_history_items(
    const std::filesystem::path& path, const std::vector<HistoryItem>& items);
[[nodiscard]] std::string serialize_history_items(const std::vector<HistoryItem>& items);
// One element of that array as it stands in the file: indented one level, without the separator.
[[nodiscard]] std::string serialize_history_entry(const HistoryItem& item);

struct OwnedPath {
  std::filesystem::path path;  // absolute, canonical as far as it exists
  bool is_folder = false;
  bool operator==(const OwnedPath&) const = default;
};
[[nodiscard]] std::expected<std::vector<OwnedPath>, platform::IoError> history_item_owned_paths(
    const HistoryItem& item);
// Whether removing `trimmed` would touch what `kept` names.
[[nodiscard]] bool owned_paths_overlap(const OwnedPath& trimmed, const OwnedPath& kept);

// The thumbnail files of a capture: "{md5}.jpg" (read, never written) and "{md5}.srgb.jpg".
[[nodiscard]] std::filesystem::path thumbnail_path_for(const std::filesystem::path& config_dir,
                                                       std::string_view capture_path);
[[nodiscard]] std::filesystem::path current_thumbnail_path(const std::filesystem::path& config_dir,
                                                           std::string_view capture_path);

// Removes what one owned path of an entry owns by the rules above (absent is no failure); the first failure.
[[nodiscard]] std::expected<void, platform::IoError> remove_owned_path(const OwnedPath& owned);

// How the store removes one owned path and writes the index: seams so tests can make either fail or leave
// a note. Empty members use `remove_owned_path` and `write_history_items`.
using RemoveOwnedStep = std::function<std::expected<void, platform::IoError>(const OwnedPath&)>;
using WriteHistoryStep = std::function<std::expected<std::optional<std::string>, platform::IoError>(
    const std::filesystem::path&, const std::vector<HistoryItem>&)>;
struct HistoryStoreSteps {
  RemoveOwnedStep remove = {};
  WriteHistoryStep write = {};
};

struct HistoryAdded {
  std::vector<std::string> retained_paths;  // older entries put back because their files stayed
  std::vector<std::string> leftover_notes;
  bool limit_was_zero = false;
  std::vector<HistoryItem> deleted;  // trimmed entries whose files were removed for good, oldest first
};
struct HistoryLoadFailed {
  std::string error;
};
struct HistorySaveFailed {
  std::string error;
};
struct HistoryRestoreFailed {
  std::vector<std::string> retained_paths;
  std::string error;
  std::vector<std::string> leftover_notes;
  bool limit_was_zero = false;
};
using HistoryAddOutcome =
    std::variant<HistoryAdded, HistoryLoadFailed, HistorySaveFailed, HistoryRestoreFailed>;

struct Notice {
  std::string title;
  std::string message;
  bool operator==(const Notice&) const = default;
};
// At most one notice for the user; `kind_word` is "screenshot" or "recording".
[[nodiscard]] std::optional<Notice> report_history_add_result(const HistoryAddOutcome& outcome,
                                                              std::string_view kind_word);

// The outcome of deleting one entry.
struct HistoryDeleteOutcome {
  enum class Kind : std::uint8_t {
    Deleted,
    DeletedWithLeftover,  // `text` is the writer's note (the atomic writer leaves none)
    AssetsNotDeleted,     // `text` is the removal's error; the entry stays listed
    IndexNotSaved,        // `text` is the save's error; nothing was removed and the entry stays listed
    NotLoaded,            // the index did not read; nothing was touched
    NotFound
  };
  Kind kind = Kind::Deleted;
  std::string text;
  bool operator==(const HistoryDeleteOutcome&) const = default;
};

struct HistoryClearOutcome {
  std::vector<HistoryItem> kept;  // the entries whose files could not be removed, in index order
  bool index_saved = true;        // false: `save_error`; the files of every entry still listed are in place
  std::string save_error;
  std::optional<std::string> leftover_note;
};

class HistoryStore;

struct HistoryPathRewrite {
  bool changed = false;
  std::optional<std::string> recovery_copy;
};

// The one history store of `config_dir` in this process, so its lock covers every writer of the index (the
// capture deliveries and the editors). Any thread. The store lives as long as the process, so what it knows
// of the index's layout outlasts the windows that use it.
[[nodiscard]] std::shared_ptr<HistoryStore> history_store_for(const std::filesystem::path& config_dir);

// How a write of an editor document into its entry ended. Skips leave the entry as the newest save wants
// it; failures mean the document is not stored and should be written again.
enum class EditorStateWrite : std::uint8_t {
  Written,
  Overtaken,     // skip: a newer save holds the document
  Equal,         // skip: the entry already holds it
  Refused,       // skip: the document holds a number JSON cannot keep (logged)
  IndexNotRead,  // failure
  NoEntry,       // failure: no entry has the path
  WriteFailed,   // failure
};
[[nodiscard]] constexpr bool editor_state_write_failed(EditorStateWrite result) {
  return result == EditorStateWrite::IndexNotRead || result == EditorStateWrite::NoEntry ||
         result == EditorStateWrite::WriteFailed;
}

class HistoryStore {
 public:
  explicit HistoryStore(std::filesystem::path config_dir, HistoryStoreSteps steps = {});

  [[nodiscard]] const std::filesystem::path& config_dir() const { return config_dir_; }
  // Puts `item` first, trims to `max_items` (at least 1), removes the files of trimmed entries no kept entry
  // owns, and puts back those whose files could not be removed.
  [[nodiscard]] HistoryAddOutcome add_capture_to_history(HistoryItem item, std::uint64_t max_items);
  // Stores `state` as the editor state of the first entry whose `originalPath` is byte-equal to `path`,
  // unless `still_latest` (asked under the lock) says a newer save came or the stored state is already equal.
  // A failure to read or write the index is logged.
  [[nodiscard]] EditorStateWrite update_editor_state(std::string_view path, const Json& state,
                                                     const std::function<bool()>& still_latest);
  // Points the first entry whose `originalPath` is byte-equal to `old_path` at `new_path` (a renamed
  // recording). A failure to read or write the index is logged and is the error; the answer says whether
  // an entry changed and names a recovery copy the write left.
  [[nodiscard]] std::expected<HistoryPathRewrite, std::string> rewrite_original_path(
      std::string_view old_path, std::string_view new_path);
  // The entries' list, or an empty one after logging why the index did not read.
  [[nodiscard]] std::vector<HistoryItem> load_history_or_log();
  // The editor document stored in the first entry whose `originalPath` is byte-equal to `path`: none when no
  // entry has that path or its entry holds none; the index's error when it does not read (nothing logged).
  // While the file is still the one whose layout this store knows, only that entry is read.
  [[nodiscard]] std::expected<std::optional<Json>, platform::IoError> find_editor_state(
      std::string_view path);
  // Learns the layout of an index of at most `max_bytes` laid out as this store writes it, so that later
  // finds and editor writes read one entry: a warm-up for a background thread. Any other file is left for
  // the whole read.
  void learn_index_layout(std::uint64_t max_bytes = kMaxHistoryFileBytes);
  // Deletes the first entry with `id` and the files it owns unless another entry still owns them.
  [[nodiscard]] HistoryDeleteOutcome delete_history_item(std::string_view id);
  // The same for the first entry whose path is `path` (compared as text). A path the index does not list
  // loses its files (as `kind` owns them) and the index is not written.
  [[nodiscard]] HistoryDeleteOutcome delete_history_path(const std::filesystem::path& path,
                                                         HistoryItemKind kind);
  // Deletes every entry with its files; an unreadable index is the error and nothing is touched.
  [[nodiscard]] std::expected<HistoryClearOutcome, platform::IoError> clear_history();
  // The files of an entry and its thumbnails; none or the first failure (thumbnails' failures ignored).
  // Takes no lock: the callers above hold it.
  [[nodiscard]] std::optional<platform::IoError> delete_history_item_assets(std::string_view original_path,
                                                                            HistoryItemKind kind);

 private:
  enum class DeleteBy : std::uint8_t { Id, Path };
  HistoryDeleteOutcome delete_entry(std::string_view key, DeleteBy by, HistoryItemKind kind);
  std::expected<std::optional<std::string>, platform::IoError> write(const std::vector<HistoryItem>& items);

  // Where each entry of the index this store last wrote stands in the file, so an editor's persist
  // rewrites one entry and copies the others' bytes instead of reading, parsing and serialising them all.
  // Trusted only while the file is still the one written (device, inode, size and modification time).
  struct IndexLayout {
    platform::FileStamp file;
    std::vector<HistoryItem> items;      // without their editor states
    std::vector<std::uint64_t> offsets;  // of each entry's first byte; one more: where the array closes
    // Where entry `i`'s text ends: before the ",\n" to the next one, or where the array closes.
    [[nodiscard]] std::uint64_t entry_end(std::size_t i) const {
      return i + 1 < items.size() ? offsets[i + 1] - 2 : offsets[items.size()];
    }
  };
  // Keeps `layout_` true to `file`: kept while the file is the one it describes, else read from it again
  // (none when it is not laid out as this store writes). Under lock_.
  bool layout_matches(platform::InputFile& file);
  // The layout of an index laid out as this store writes it, each entry parsed and checked on its own;
  // none for any other text (the caller then reads it whole).
  static std::optional<IndexLayout> read_laid_out_index(platform::InputFile& file);
  // None: the file could not be read as the layout says; the caller reads it whole.
  std::optional<EditorStateWrite> update_editor_state_in_place(platform::InputFile& index,
                                                               const std::filesystem::path& resolved,
                                                               std::size_t entry, const Json& state);
  std::expected<std::optional<std::string>, platform::IoError> write_and_note_layout(
      const std::vector<HistoryItem>& items);

  std::filesystem::path config_dir_;
  HistoryStoreSteps steps_;            // set once in the constructor
  bool writes_itself_ = false;         // set once: no write step was given, so the store knows what it wrote
  std::mutex lock_;                    // held across every read-modify-write of the index
  std::optional<IndexLayout> layout_;  // guarded by lock_
};

// Logs "[history] recovery copy remains at {note}".
void log_history_recovery_copy(std::string_view note);

// `history.maxItems` as a count: NaN and negatives 0, beyond range the largest, else truncated.
[[nodiscard]] std::uint64_t history_limit_from_setting(double max_items);

}  // namespace kestrova
