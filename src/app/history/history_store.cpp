/*
 * Keeps the captures as one JSON array on disk, newest first, and removes a capture's files
 * together with its entry. Operations that change the list hold lock_, read the index afresh,
 * alter it in memory and replace the file atomically. Editor states take a shorter way: layout_
 * remembers where each entry lies, so one entry can be read or replaced without parsing the rest,
 * as long as the file's stamp still matches. Removing entries saves the shortened index before
 * touching files, then writes back the entries whose files would not go.
 */
#include "app/history/history_store.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <QByteArray>
#include <QCryptographicHash>

#include "app/annotation/editor_document.h"
#include "app/history/history_store_internal.h"
#include "app/history/history_thumbnails.h"
#include "app/video/project/project_folder.h"
#include "common/expected.h"
#include "platform/fs/exclusive_file.h"
#include "platform/fs/file_status.h"
#include "platform/fs/input_file.h"
#include "platform/fs/owned_removal.h"
#include "platform/fs/read_regular_file.h"
#include "platform/thread/scoped_workers.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

using history_detail::from_error_code;
using history_detail::invalid_data;
using history_detail::log_line;
using history_detail::overlaps_any;
using history_detail::owned_paths_of;
using history_detail::path_exists;
using history_detail::raw_owned_paths;

// The canonical form when the path can be looked at, the path as given when it does not exist.
std::expected<fs::path, platform::IoError> canonical_or_given_path(const fs::path& path) {
  // Writing goes to the resolved path because an atomic write ends in a rename: done on a linked
  // history.json, it would replace the link and leave the real file stale. A path that does not
  // exist yet is used as given, so the first save can create it.
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (!ec) return canonical;
  if (ec == std::errc::no_such_file_or_directory) return path;
  return std::unexpected(from_error_code(ec, fmt::format("resolve {}", path.string())));
}

// Id, timestamp and path are required; a missing type keeps the default of HistoryItem, and a null
// editorState or duration counts as absent. The index serves the error text only.
std::expected<HistoryItem, std::string> read_item(const Json& value, std::size_t index) {
  if (!value.is_object()) return std::unexpected(fmt::format("entry {} is not an object", index));
  HistoryItem item;
  auto text = [&](const char* key) -> std::expected<std::string, std::string> {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) {
      return std::unexpected(fmt::format("entry {}: \"{}\" must be a string", index, key));
    }
    return it->get<std::string>();
  };
  auto id = text("id");
  if (!id) return std::unexpected(id.error());
  item.id = *id;
  auto stamp = value.find("timestamp");
  // The JSON library holds non-negative integers as unsigned. A value above 9223372036854775807
  // would turn negative when read as a signed 64-bit number, so it is refused.
  if (stamp == value.end() || !stamp->is_number_integer() ||
      (stamp->is_number_unsigned() &&
       stamp->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
    return std::unexpected(fmt::format("entry {}: \"timestamp\" must be an integer", index));
  }
  item.timestamp = stamp->get<std::int64_t>();
  auto path = text("originalPath");
  if (!path) return std::unexpected(path.error());
  item.original_path = *path;
  if (auto type = value.find("type"); type != value.end()) {
    if (*type == "screenshot") {
      item.type = HistoryItemKind::Screenshot;
    } else if (*type == "video") {
      item.type = HistoryItemKind::Video;
    } else {
      return std::unexpected(fmt::format("entry {}: unknown \"type\"", index));
    }
  }
  if (auto state = value.find("editorState"); state != value.end() && !state->is_null()) {
    // The typed reading is only a check. The JSON itself is stored, so a field the reader does not
    // know survives the next save.
    if (auto read = read_editor_state(*state); !read) {
      return std::unexpected(fmt::format("entry {}: editorState: {}", index, read.error()));
    }
    item.editor_state = *state;
  }
  if (auto duration = value.find("duration"); duration != value.end() && !duration->is_null()) {
    if (!duration->is_number())
      return std::unexpected(fmt::format("entry {}: \"duration\" must be a number", index));
    item.duration = duration->get<double>();
  }
  return item;
}

// Gives a name of 32 hexadecimal digits for a path of any length and any characters.
std::string md5_hex(std::string_view text) {
  const QByteArray digest = QCryptographicHash::hash(
      QByteArrayView(text.data(), static_cast<qsizetype>(text.size())), QCryptographicHash::Md5);
  return digest.toHex().toStdString();
}

void log_notes(const std::vector<std::string>& notes) {
  for (const auto& note : notes) log_history_recovery_copy(note);
}

bool only_white_space(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

fs::path history_json_path(const fs::path& config_dir) {
  return config_dir / "history.json";
}

// A missing or blank file is an empty history. Everything else that does not read completely is an
// error, down to a single refused entry, because callers write back what they got: skipping an
// entry here would erase it at the next save.
std::expected<std::vector<HistoryItem>, platform::IoError> read_history_items(const fs::path& path) {
  auto resolved = canonical_or_given_path(path);
  if (!resolved) return std::unexpected(resolved.error());
  auto bytes = platform::read_regular_file(*resolved, kMaxHistoryFileBytes);
  if (!bytes) {
    if (bytes.error().kind == platform::IoErrorKind::NotFound) return std::vector<HistoryItem>{};
    return std::unexpected(bytes.error());
  }
  if (only_white_space(*bytes)) return std::vector<HistoryItem>{};
  auto parsed = parse_json(*bytes);
  if (!parsed) return std::unexpected(invalid_data(parsed.error().message));
  // A JSON object holds one value per key, so accepting a repeated key would silently lose the
  // other value on the next save.
  if (!parsed->duplicates.empty()) {
    const auto& d = parsed->duplicates.front();
    return std::unexpected(invalid_data(fmt::format("duplicate key \"{}\" at \"{}\"", d.key, d.object_path)));
  }
  if (!parsed->value.is_array()) return std::unexpected(invalid_data("the history is not a JSON array"));
  std::vector<HistoryItem> items;
  items.reserve(parsed->value.size());
  for (std::size_t i = 0; i < parsed->value.size(); ++i) {
    auto item = read_item(parsed->value[i], i);
    if (!item) return std::unexpected(invalid_data(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

// The layout is a contract with read_laid_out_index: two spaces of indentation here give each
// entry its opening "  {" line and closing "  }" line. With another indentation the index would
// still parse, but the quick way to a single entry would be lost.
std::string serialize_history_entry(const HistoryItem& item) {
  Json entry = Json::object();
  entry["id"] = item.id;
  entry["timestamp"] = item.timestamp;
  entry["originalPath"] = item.original_path;
  entry["type"] = item.type == HistoryItemKind::Video ? "video" : "screenshot";
  entry["editorState"] = item.editor_state ? *item.editor_state : Json(nullptr);
  if (item.duration) entry["duration"] = *item.duration;
  // Texts that are not UTF-8 are replaced, never a reason to lose the index.
  const std::string flat = entry.dump(2, ' ', false, Json::error_handler_t::replace);
  // One level deeper, as inside the array. A line feed inside a string is escaped, so each one here
  // starts a line.
  std::string text;
  // Reserves an eighth more than the flat text for the two spaces added per line; a text with many
  // short lines may still grow beyond it.
  text.reserve(flat.size() + flat.size() / 8 + 2);
  text += "  ";
  std::size_t from = 0;
  // Copies up to and including each line feed, then indents the line that follows. The last line
  // has no line feed and is appended after the loop.
  for (std::size_t feed = flat.find('\n'); feed != std::string::npos; feed = flat.find('\n', from)) {
    text.append(flat, from, feed + 1 - from);
    text += "  ";
    from = feed + 1;
  }
  text.append(flat, from);
  return text;
}

std::string serialize_history_items(const std::vector<HistoryItem>& items) {
  // The empty array has no inner line, so read_laid_out_index does not recognise it and an empty
  // index is read in full.
  if (items.empty()) return "[]";
  std::string text = "[\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ",\n";
    text += serialize_history_entry(items[i]);
  }
  text += "\n]";
  return text;
}

namespace {

// Hands bytes on in pieces of about a mebibyte: entries are often a few hundred bytes, and a write call
// each would cost more than the bytes.
class PieceBuffer {
 public:
  // Keeps a reference, so the writer must outlive the buffer. Nothing is flushed on destruction:
  // whoever fills the buffer must end with flush() and check its result.
  explicit PieceBuffer(const platform::ByteWriter& write) : write_(write) {}
  [[nodiscard]] bool add(std::string_view bytes) {
    // A piece of a mebibyte or more goes straight through, after what is waiting so the order
    // holds. With 300 bytes buffered, adding 3 MiB makes two writes, one of 300 bytes and one of 3
    // MiB.
    if (bytes.size() >= kPiece) return flush() && write_(bytes);
    buffer_ += bytes;
    // False means a write failed, not that the buffer is full. Both parts were below a mebibyte,
    // so the buffer stays below two.
    return buffer_.size() < kPiece || flush();
  }
  [[nodiscard]] bool flush() {
    if (buffer_.empty()) return true;
    const bool written = write_(buffer_);
    buffer_.clear();
    return written;
  }

 private:
  static constexpr std::size_t kPiece = std::size_t{1} << 20;
  const platform::ByteWriter& write_;
  std::string buffer_;
};

// Writes the index entry by entry, never whole in memory; `offsets` (when given) receives where each
// entry starts and, last, where the array closes.
std::expected<void, platform::IoError> write_index(const fs::path& resolved,
                                                   const std::vector<HistoryItem>& items,
                                                   std::vector<std::uint64_t>* offsets) {
  if (resolved.has_parent_path()) {
    if (auto made = platform::create_folders(resolved.parent_path()); !made)
      return std::unexpected(made.error());
  }
  std::vector<std::uint64_t> starts;
  auto produce = [&](const platform::ByteWriter& write) {
    PieceBuffer out(write);
    if (items.empty()) return out.add("[]") && out.flush();
    // Counts bytes handed to the buffer, whether or not they are written yet, so it equals the
    // position in the finished file. With two entries of 100 bytes, starts becomes 2, 104 and 204:
    // two bytes for the opening, two for the comma and line feed, and last the closing position.
    std::uint64_t at = 0;
    auto put = [&](std::string_view bytes) {
      at += bytes.size();
      return out.add(bytes);
    };
    if (!put("[\n")) return false;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0 && !put(",\n")) return false;
      starts.push_back(at);
      if (!put(serialize_history_entry(items[i]))) return false;
    }
    starts.push_back(at);
    return put("\n]") && out.flush();
  };
  // Every capture's path is in it: for its owner only, like the settings.
  RETURN_IF_ERROR(
      platform::write_file_atomically_from(resolved, produce, platform::FilePermissions::OwnerOnly));
  // Handed over only once the file is in place, so a failed write leaves the caller's vector as it
  // was.
  if (offsets != nullptr) *offsets = std::move(starts);
  return {};
}

// Copies `length` bytes of `file` from `offset` on; false when the file held fewer or did not read.
bool copy_file_bytes(platform::InputFile& file, std::uint64_t offset, std::uint64_t length,
                     PieceBuffer& out) {
  std::string chunk;
  while (length > 0) {
    // Reads at most a mebibyte at a time: 2.5 MiB take three reads, and the two full ones pass
    // through PieceBuffer without being collected there. A length of zero copies nothing and
    // succeeds.
    chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, std::uint64_t{1} << 20)));
    if (!file.read_at(offset, chunk) || !out.add(chunk)) return false;
    offset += chunk.size();
    length -= chunk.size();
  }
  return true;
}

}  // namespace

// The default write step. Its result has room for the location of a recovery copy, which a
// supplied step may report; this one returns none.
std::expected<std::optional<std::string>, platform::IoError> write_history_items(
    const fs::path& path, const std::vector<HistoryItem>& items) {
  auto resolved = canonical_or_given_path(path);
  if (!resolved) return std::unexpected(resolved.error());
  RETURN_IF_ERROR(write_index(*resolved, items, nullptr));
  return std::optional<std::string>{};
}

// The hash covers the path exactly as the entry spells it, so another spelling, or a path changed
// by rewrite_original_path, leads to another thumbnail name.
fs::path thumbnail_path_for(const fs::path& config_dir, std::string_view capture_path) {
  return config_dir / "thumbnails" / fmt::format("{}.jpg", md5_hex(capture_path));
}

fs::path current_thumbnail_path(const fs::path& config_dir, std::string_view capture_path) {
  return config_dir / "thumbnails" / fmt::format("{}.srgb.jpg", md5_hex(capture_path));
}

// Casting a double outside the target's range is undefined, hence the tests before the cast; the
// large constant is 2^64. Fractions are cut off: 20.9 gives 20 and 0.5 gives 0, which
// add_capture_to_history treats as a limit of one.
std::uint64_t history_limit_from_setting(double max_items) {
  if (std::isnan(max_items) || max_items <= 0) return 0;
  if (max_items >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(max_items);
}

void log_history_recovery_copy(std::string_view note) {
  log_line(fmt::format("[history] recovery copy remains at {}", note));
}

HistoryStore::HistoryStore(fs::path config_dir, HistoryStoreSteps steps)
    : config_dir_(std::move(config_dir)), steps_(std::move(steps)) {
  if (!steps_.remove) steps_.remove = remove_owned_path;
  // Must be read before the default is filled in on the next line; afterwards steps_.write is set
  // in either case and the difference is lost.
  writes_itself_ = !steps_.write;
  if (!steps_.write) steps_.write = write_history_items;
}

// The one way to save a full list, called with lock_ held. A supplied step tells nothing about
// where entries lie, so the remembered layout is dropped for it.
std::expected<std::optional<std::string>, platform::IoError> HistoryStore::write(
    const std::vector<HistoryItem>& items) {
  if (!writes_itself_) {
    layout_.reset();
    return steps_.write(history_json_path(config_dir_), items);
  }
  return write_and_note_layout(items);
}

std::expected<std::optional<std::string>, platform::IoError> HistoryStore::write_and_note_layout(
    const std::vector<HistoryItem>& items) {
  // Dropped before the write, so that no early return can leave offsets describing an older file.
  layout_.reset();
  ASSIGN_OR_RETURN(const fs::path resolved, canonical_or_given_path(history_json_path(config_dir_)));
  IndexLayout layout;
  RETURN_IF_ERROR(write_index(resolved, items, &layout.offsets));
  // Looked at after the rename: this store is the index's only writer in the process (its lock), and the
  // application runs once per user.
  auto stamp = platform::file_stamp(resolved);
  // The index is already saved at this point. Without a stamp only the layout is missing, which
  // costs the next lookup a fresh reading, so this is still success.
  if (!stamp) return std::optional<std::string>{};
  layout.file = *stamp;
  // Editor states are left out: they stay on disk and are read by offset when asked for, which
  // keeps the layout small.
  layout.items.reserve(items.size());
  for (const HistoryItem& item : items) {
    layout.items.push_back(HistoryItem{.id = item.id,
                                       .timestamp = item.timestamp,
                                       .original_path = item.original_path,
                                       .type = item.type,
                                       .editor_state = std::nullopt,
                                       .duration = item.duration});
  }
  layout_ = std::move(layout);
  return std::optional<std::string>{};
}

// An empty result means success, so callers treat a value as the failure. Paths that are gone are
// skipped, which lets a repeated call carry on after a partial removal. It stops at the first
// error, with earlier paths already removed, and drops the thumbnails only when every owned path
// was dealt with.
std::optional<platform::IoError> HistoryStore::delete_history_item_assets(std::string_view original_path,
                                                                          HistoryItemKind kind) {
  HistoryItem item;
  item.original_path = std::string(original_path);
  item.type = kind;
  for (const OwnedPath& owned : raw_owned_paths(item)) {
    if (!path_exists(owned.path)) continue;
    if (auto removed = steps_.remove(owned); !removed) return removed.error();
  }
  remove_thumbnails(config_dir_, original_path);
  return std::nullopt;
}

// The lock belongs to the store object, so two stores on one folder would not exclude each other.
// Spellings such as "cfg" and "x/../cfg" share a key; links are not resolved. The map holds its
// stores until the process ends.
std::shared_ptr<HistoryStore> history_store_for(const fs::path& config_dir) {
  static std::mutex lock;
  static std::map<fs::path, std::shared_ptr<HistoryStore>> stores;
  const fs::path key = fs::absolute(config_dir).lexically_normal();
  std::lock_guard guard(lock);
  std::shared_ptr<HistoryStore>& store = stores[key];
  if (!store) store = std::make_shared<HistoryStore>(config_dir);
  return store;
}

EditorStateWrite HistoryStore::update_editor_state(std::string_view path, const Json& state,
                                                   const std::function<bool()>& still_latest) {
  std::lock_guard guard(lock_);
  // Asked with the lock held: a write that waited behind a newer one finds out here, before it can
  // put an older state over it.
  if (still_latest && !still_latest()) return EditorStateWrite::Overtaken;
  const fs::path index = history_json_path(config_dir_);
  if (writes_itself_) {
    // The file as this store last wrote it, or one laid out as it writes them: one entry is rewritten,
    // the rest copied as bytes.
    auto resolved = canonical_or_given_path(index);
    std::optional<platform::InputFile> file;
    // A failure to resolve or open is not reported here; the full reading further down meets it
    // again and decides what it means.
    if (resolved) {
      if (auto opened = platform::InputFile::open_regular(*resolved)) file = std::move(*opened);
    }
    if (file && layout_matches(*file)) {
      const auto found =
          std::ranges::find_if(layout_->items, [&](const HistoryItem& i) { return i.original_path == path; });
      // A matching layout lists the whole index, so a path not found in it has no entry and no
      // full reading is needed.
      if (found == layout_->items.end()) return EditorStateWrite::NoEntry;
      const auto entry = static_cast<std::size_t>(found - layout_->items.begin());
      // No value means the old entry could not be read back by offset. Then the layout is dropped
      // and the full way below does the work.
      if (auto done = update_editor_state_in_place(*file, *resolved, entry, state)) return *done;
    }
    layout_.reset();
  }
  auto loaded = read_history_items(index);
  if (!loaded) {
    log_line(
        fmt::format("[history] failed to load before updating editor state: {}", loaded.error().message));
    return EditorStateWrite::IndexNotRead;
  }
  auto item = std::find_if(loaded->begin(), loaded->end(),
                           [&](const HistoryItem& i) { return i.original_path == path; });
  if (item == loaded->end()) return EditorStateWrite::NoEntry;
  // Compares JSON values, so a state that differs only in formatting costs no write.
  if (item->editor_state == state) return EditorStateWrite::Equal;
  item->editor_state = state;
  auto saved = write(*loaded);
  if (!saved) {
    log_line(fmt::format("[history] failed to persist editor state: {}", saved.error().message));
    return EditorStateWrite::WriteFailed;
  }
  return EditorStateWrite::Written;
}

// Learns the layout anew when there is none or the file's stamp differs from the remembered one.
// Needs lock_ held, and works on the open file so that the stamp and the bytes belong together.
// False sends the caller to the full reading.
bool HistoryStore::layout_matches(platform::InputFile& file) {
  if (!(layout_ && file.stamp() == layout_->file)) layout_ = read_laid_out_index(file);
  return layout_.has_value();
}

// An empty value covers a missing index, a missing entry and an entry without a state; an error
// means the index could not be read.
std::expected<std::optional<Json>, platform::IoError> HistoryStore::find_editor_state(std::string_view path) {
  std::lock_guard guard(lock_);
  const fs::path index = history_json_path(config_dir_);
  auto resolved = canonical_or_given_path(index);
  if (!resolved) return std::unexpected(resolved.error());
  auto file = platform::InputFile::open_regular(*resolved);
  if (!file) {
    if (file.error().kind == platform::IoErrorKind::NotFound) return std::optional<Json>{};
    return std::unexpected(file.error());
  }
  if (layout_matches(*file)) {
    const auto found =
        std::ranges::find_if(layout_->items, [&](const HistoryItem& i) { return i.original_path == path; });
    if (found == layout_->items.end()) return std::optional<Json>{};
    const auto entry = static_cast<std::size_t>(found - layout_->items.begin());
    const std::uint64_t start = layout_->offsets[entry];
    // Reads just this entry's bytes, however large the index is.
    std::string text(static_cast<std::size_t>(layout_->entry_end(entry) - start), '\0');
    // The entry read and checked when the layout was learnt; read again from the same file.
    if (file->read_at(start, text)) {
      auto parsed = parse_json(text);
      if (parsed && parsed->value.is_object()) {
        const auto state = parsed->value.find("editorState");
        if (state == parsed->value.end() || state->is_null()) return std::optional<Json>{};
        return std::optional<Json>(std::move(*state));
      }
    }
    // The bytes were not a readable entry after all, so the offsets are forgotten and the whole
    // index is parsed instead.
    layout_.reset();
  }
  auto items = read_history_items(index);
  if (!items) return std::unexpected(std::move(items).error());
  const auto found =
      std::ranges::find_if(*items, [&](const HistoryItem& i) { return i.original_path == path; });
  if (found == items->end()) return std::optional<Json>{};
  return std::move(found->editor_state);
}

// Does ahead of time what the first lookup would otherwise do. An index above max_bytes is left
// alone, and failures are silent because a later lookup tries again and reports its own.
void HistoryStore::learn_index_layout(std::uint64_t max_bytes) {
  std::lock_guard guard(lock_);
  auto resolved = canonical_or_given_path(history_json_path(config_dir_));
  if (!resolved) return;
  auto file = platform::InputFile::open_regular(*resolved);
  if (file && file->size() <= max_bytes) (void)layout_matches(*file);
}

// Finds the entries by text position and accepts nothing but the writer's own layout. No value
// means the file is laid out differently or holds an entry that does not check; it may still be a
// valid history for read_history_items, which also words the error.
std::optional<HistoryStore::IndexLayout> HistoryStore::read_laid_out_index(platform::InputFile& file) {
  const std::uint64_t size = file.stamp().size;
  if (size > kMaxHistoryFileBytes) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  if (!file.read_at(0, text)) return std::nullopt;
  // "[\n", entries that open with "  {\n" and close with "\n  }", joined by ",\n", then "\n]". A string
  // holds no raw line feed, and deeper values are indented further, so "\n  }" ends an entry and nothing
  // else; each entry is still parsed and checked on its own.
  constexpr std::string_view kOpen = "  {\n", kClose = "\n  }", kJoin = ",\n", kEnd = "\n]";
  const std::string_view all = text;
  if (!all.starts_with("[\n") || !all.ends_with(kEnd)) return std::nullopt;
  IndexLayout layout;
  layout.file = file.stamp();
  // Starts behind the opening bracket and line feed. With a single entry of 60 bytes the file has
  // 64: the entry ends at 62, two more bytes reach the end, and offsets becomes 2 and 62. With a
  // second entry, the next start would be 64.
  std::size_t at = 2;
  for (;;) {
    if (all.substr(at, kOpen.size()) != kOpen) return std::nullopt;
    const std::size_t close = all.find(kClose, at);
    if (close == std::string_view::npos) return std::nullopt;
    const std::size_t end = close + kClose.size();
    layout.offsets.push_back(at);
    if (end + kEnd.size() == all.size()) {
      layout.offsets.push_back(end);
      break;
    }
    if (all.substr(end, kJoin.size()) != kJoin) return std::nullopt;
    at = end + kJoin.size();
  }
  // The last offset marks the end of the entries, not another entry.
  const std::size_t count = layout.offsets.size() - 1;
  // Each entry parsed and checked on its own, a large index on a few workers: this is the whole cost of
  // learning the layout.
  layout.items.resize(count);
  std::atomic<bool> failed = false;
  const std::size_t workers = count < 512 ? 1 : std::min<std::size_t>(platform::available_parallelism(), 4);
  platform::run_scoped_workers(workers, [&](std::size_t worker) {
    // Consecutive ranges without gap or overlap: 1000 entries on three workers give 0 to 333, 333
    // to 666 and 666 to 1000, each without its end. Every worker writes only its own slots of the
    // vector sized above, so they need no lock; failed makes the others stop early.
    for (std::size_t i = count * worker / workers; i < count * (worker + 1) / workers && !failed; ++i) {
      const std::uint64_t start = layout.offsets[i];
      const std::uint64_t end = layout.entry_end(i);
      auto parsed = parse_json(all.substr(start, end - start));
      // Begins as an error, so bad JSON, a repeated key and a value that is no object all end in
      // the same refusal as an entry read_item rejects.
      std::expected<HistoryItem, std::string> item = std::unexpected(std::string());
      if (parsed && parsed->duplicates.empty() && parsed->value.is_object())
        item = read_item(parsed->value, i);
      if (!item) {
        failed = true;
        return;
      }
      item->editor_state.reset();
      layout.items[i] = std::move(*item);
    }
  });
  if (failed) return std::nullopt;
  return layout;
}

// Replaces one entry while the others pass as bytes, unparsed. The file on disk is still replaced
// as a whole. Needs lock_ held and a layout that matches the open index; no value means nothing
// was written and the caller should go the full way.
std::optional<EditorStateWrite> HistoryStore::update_editor_state_in_place(platform::InputFile& index,
                                                                           const fs::path& resolved,
                                                                           std::size_t entry,
                                                                           const Json& state) {
  IndexLayout& layout = *layout_;
  const std::size_t count = layout.items.size();
  const std::uint64_t start = layout.offsets[entry];
  const std::uint64_t end = layout.entry_end(entry);
  HistoryItem item = layout.items[entry];
  item.editor_state = state;
  const std::string text = serialize_history_entry(item);
  // Texts of different length cannot be equal, so the old entry is read only when the lengths
  // agree.
  if (end - start == text.size()) {
    std::string stored(text.size(), '\0');
    if (!index.read_at(start, stored)) return std::nullopt;
    if (stored == text) return EditorStateWrite::Equal;
  }
  auto produce = [&](const platform::ByteWriter& write) {
    PieceBuffer out(write);
    // The bytes before the entry, the new text, the bytes after it. In a file of 1000 bytes with
    // the entry at 200 to 300 and a new text of 140, that is 200 + 140 + 700 = 1040 bytes. The old
    // file stays open as the source while the new one is written.
    return copy_file_bytes(index, 0, start, out) && out.add(text) &&
           copy_file_bytes(index, end, layout.file.size - end, out) && out.flush();
  };
  auto written =
      platform::write_file_atomically_from(resolved, produce, platform::FilePermissions::OwnerOnly);
  if (!written) {
    layout_.reset();
    log_line(fmt::format("[history] failed to persist editor state: {}", written.error().message));
    return EditorStateWrite::WriteFailed;
  }
  auto stamp = platform::file_stamp(resolved);
  // The state is saved; only the new stamp is missing, so the layout goes and the result stays
  // Written.
  if (!stamp) {
    layout_.reset();
    return EditorStateWrite::Written;
  }
  // An entry shrinking from 100 to 60 bytes gives 2^64 - 40, and adding that to an offset moves it
  // back by 40. The entry's own start does not move; every later offset does, including the
  // closing one at index count.
  const std::uint64_t grown = text.size() - (end - start);  // modulo 2^64: a shrink wraps back
  for (std::size_t i = entry + 1; i <= count; ++i) layout.offsets[i] += grown;
  layout.file = *stamp;
  return EditorStateWrite::Written;
}

// Changes the text of the first entry with the old path and moves no file, neither the capture nor
// its thumbnail. Without such an entry nothing is written and changed stays false.
std::expected<HistoryPathRewrite, std::string> HistoryStore::rewrite_original_path(
    std::string_view old_path, std::string_view new_path) {
  std::lock_guard guard(lock_);
  auto loaded = read_history_items(history_json_path(config_dir_));
  if (!loaded) {
    log_line(fmt::format("[history] failed to load before updating path: {}", loaded.error().message));
    return std::unexpected(loaded.error().message);
  }
  auto item = std::find_if(loaded->begin(), loaded->end(),
                           [&](const HistoryItem& i) { return i.original_path == old_path; });
  if (item == loaded->end()) return HistoryPathRewrite{};
  item->original_path = std::string(new_path);
  auto saved = write(*loaded);
  if (!saved) {
    log_line(fmt::format("[history] failed to persist updated path: {}", saved.error().message));
    return std::unexpected(saved.error().message);
  }
  if (*saved) log_history_recovery_copy(**saved);
  return HistoryPathRewrite{.changed = true, .recovery_copy = *saved};
}

// Saves the shortened list first, then cleans up the entries that fell off the end, and saves a
// second time only if some of them have to come back. The new capture is in the index after the
// first save, whatever happens in the cleanup.
HistoryAddOutcome HistoryStore::add_capture_to_history(HistoryItem item, std::uint64_t max_items) {
  std::lock_guard guard(lock_);
  const fs::path index = history_json_path(config_dir_);
  auto loaded = read_history_items(index);
  if (!loaded) {
    log_line(fmt::format("[history] failed to load before adding item: {}", loaded.error().message));
    return HistoryLoadFailed{loaded.error().message};
  }
  std::vector<HistoryItem> items = std::move(*loaded);
  items.insert(items.begin(), std::move(item));
  const bool zero = max_items == 0;
  // The new entry sits at the front, so a limit of at least one always spares it, even when the
  // setting says zero.
  const std::uint64_t limit = std::max<std::uint64_t>(max_items, 1);
  std::vector<HistoryItem> trimmed;  // oldest first
  // A loop, since a lowered limit can push out several at once. With limit 3 and the entries a to
  // e, trimmed receives e and then d.
  while (items.size() > limit) {
    trimmed.push_back(std::move(items.back()));
    items.pop_back();
  }
  auto saved = write(items);
  if (!saved) {
    log_line(fmt::format("[history] failed to save after adding item: {}", saved.error().message));
    return HistorySaveFailed{saved.error().message};
  }
  std::vector<std::string> notes;
  if (*saved) notes.push_back(**saved);
  if (trimmed.empty()) {
    log_notes(notes);
    return HistoryAdded{{}, notes, zero, {}};
  }

  // One kept entry whose paths cannot be resolved is enough to stop all file removal: its files
  // might be among those of the trimmed entries, so these are all retained.
  std::vector<OwnedPath> kept_paths;
  bool ownership_known = true;
  for (const auto& kept : items) {
    auto paths = history_item_owned_paths(kept);
    if (!paths) {
      ownership_known = false;
      break;
    }
    kept_paths.insert(kept_paths.end(), paths->begin(), paths->end());
  }
  std::vector<HistoryItem> retained;  // oldest first
  std::vector<HistoryItem> deleted;   // oldest first
  for (auto& entry : trimmed) {
    if (!ownership_known) {
      retained.push_back(std::move(entry));
      continue;
    }
    auto paths = history_item_owned_paths(entry);
    if (!paths) {
      retained.push_back(std::move(entry));
      continue;
    }
    const bool shared = std::any_of(paths->begin(), paths->end(), [&](const OwnedPath& mine) {
      return std::any_of(kept_paths.begin(), kept_paths.end(),
                         [&](const OwnedPath& theirs) { return owned_paths_overlap(mine, theirs); });
    });
    // Such an entry leaves the index without its files being touched, and appears neither among
    // the retained nor among the deleted.
    if (shared) continue;  // a kept entry still owns its files
    if (delete_history_item_assets(entry.original_path, entry.type)) {
      retained.push_back(std::move(entry));
    } else {
      deleted.push_back(std::move(entry));
    }
  }
  if (retained.empty()) {
    log_notes(notes);
    return HistoryAdded{{}, notes, zero, std::move(deleted)};
  }
  std::vector<std::string> retained_paths;
  for (const auto& entry : retained) retained_paths.push_back(entry.original_path);
  // Retained entries run oldest first and the index newest first, so they are appended in reverse:
  // e and d come back as d, e. The list may then exceed the limit until a later capture triggers
  // another attempt.
  for (auto it = retained.rbegin(); it != retained.rend(); ++it) items.push_back(std::move(*it));
  auto restored = write(items);
  if (!restored) {
    log_line(
        fmt::format("[history] failed to restore cleanup-retained entries: {}", restored.error().message));
    return HistoryRestoreFailed{retained_paths, restored.error().message, notes, zero};
  }
  if (*restored) notes.push_back(**restored);
  log_notes(notes);
  return HistoryAdded{retained_paths, notes, zero, std::move(deleted)};
}

// An unreadable index and an empty one both give an empty list; only the log tells them apart.
std::vector<HistoryItem> HistoryStore::load_history_or_log() {
  std::lock_guard guard(lock_);
  const fs::path index = history_json_path(config_dir_);
  auto loaded = read_history_items(index);
  if (!loaded) {
    log_line(fmt::format("[history] failed to load {}: {}", index.string(), loaded.error().message));
    return {};
  }
  return std::move(*loaded);
}

HistoryDeleteOutcome HistoryStore::delete_history_item(std::string_view id) {
  // The kind is a filler here: a found entry brings its own type, and an unknown id returns before
  // the kind is used.
  return delete_entry(id, DeleteBy::Id, HistoryItemKind::Screenshot);
}

HistoryDeleteOutcome HistoryStore::delete_history_path(const fs::path& path, HistoryItemKind kind) {
  return delete_entry(path.string(), DeleteBy::Path, kind);
}

// The kind matters only for a path without an entry. A found entry is taken out, the index saved,
// and its files removed unless another entry still owns one of them.
HistoryDeleteOutcome HistoryStore::delete_entry(std::string_view key, DeleteBy by, HistoryItemKind kind) {
  using Kind = HistoryDeleteOutcome::Kind;
  const std::string_view what = by == DeleteBy::Id ? "item" : "path";
  std::lock_guard guard(lock_);
  auto loaded = read_history_items(history_json_path(config_dir_));
  if (!loaded) {
    log_line(fmt::format("[history] failed to load before deleting {}: {}", what, loaded.error().message));
    return {Kind::NotLoaded, {}};
  }
  std::vector<HistoryItem> items = std::move(*loaded);
  const auto found = std::ranges::find_if(items, [&](const HistoryItem& item) {
    return (by == DeleteBy::Id ? item.id : item.original_path) == key;
  });
  if (found == items.end()) {
    // An id alone names no files, so there is nothing left to do. A path does name them: a capture
    // that is not listed in the history is still deleted from disk.
    if (by == DeleteBy::Id) return {Kind::NotFound, {}};
    if (auto failed = delete_history_item_assets(key, kind)) return {Kind::AssetsNotDeleted, failed->message};
    return {Kind::Deleted, {}};
  }
  // Taken before the erase, which invalidates the iterator; needed if the entry has to return to
  // its old place.
  const auto position = found - items.begin();
  HistoryItem entry = std::move(*found);
  items.erase(found);

  // Files another entry still owns stay; when that cannot be told, nothing is touched.
  auto mine = history_item_owned_paths(entry);
  auto theirs = owned_paths_of(items);
  if (!mine || !theirs) {
    return {Kind::AssetsNotDeleted, (!mine ? mine.error() : theirs.error()).message};
  }
  const bool shared = overlaps_any(*mine, *theirs);

  // Saved first: a save that fails leaves the entry listed with its files in place.
  auto saved = write(items);
  if (!saved) {
    log_line(
        fmt::format("[history] failed to persist index after deleting {}: {}", what, saved.error().message));
    return {Kind::IndexNotSaved, saved.error().message};
  }
  // With shared files only the entry goes, and the thumbnail stays along with the files.
  if (!shared) {
    if (auto failed = delete_history_item_assets(entry.original_path, entry.type)) {
      // The files are still there, at least in part, so the entry is listed again where it was.
      // The result is the same whether or not this second save works, since the capture was not
      // deleted in either case.
      items.insert(items.begin() + position, std::move(entry));
      if (auto restored = write(items); !restored) {
        log_line(fmt::format("[history] failed to restore an entry whose files could not be deleted: {}",
                             restored.error().message));
      }
      return {Kind::AssetsNotDeleted, failed->message};
    }
  }
  if (*saved) return {Kind::DeletedWithLeftover, **saved};
  return {Kind::Deleted, {}};
}

// No check for shared files is needed as in a single deletion, because no entry is meant to stay.
// Entries whose files fail to go are collected and written back in their old order.
std::expected<HistoryClearOutcome, platform::IoError> HistoryStore::clear_history() {
  std::lock_guard guard(lock_);
  auto loaded = read_history_items(history_json_path(config_dir_));
  if (!loaded) return std::unexpected(std::move(loaded).error());
  std::vector<HistoryItem> items = std::move(*loaded);
  auto log_unsaved = [](const platform::IoError& error) {
    log_line(fmt::format("[history] failed to persist index after clearing: {}", error.message));
  };
  // Saved first, as a delete: an index that could not be written still has every file it names.
  auto saved = write({});
  if (!saved) {
    log_unsaved(saved.error());
    // Nothing was removed yet, so the full list is returned as kept.
    return HistoryClearOutcome{std::move(items), false, saved.error().message, std::nullopt};
  }
  HistoryClearOutcome outcome{{}, true, {}, *saved};
  // A failure does not end the loop; the remaining captures are still deleted.
  for (auto& item : items) {
    if (delete_history_item_assets(item.original_path, item.type)) outcome.kept.push_back(std::move(item));
  }
  if (outcome.kept.empty()) return outcome;
  auto restored = write(outcome.kept);
  if (!restored) {
    log_unsaved(restored.error());
    outcome.index_saved = false;
    outcome.save_error = restored.error().message;
  } else if (!outcome.leftover_note) {
    outcome.leftover_note = *restored;
  }
  return outcome;
}

// Words the result for the user, with kind_word completing "The ... was saved". No value means
// there is nothing to say: the capture was added, nothing was retained, no recovery copy remains
// and the limit was not zero.
std::optional<Notice> report_history_add_result(const HistoryAddOutcome& outcome,
                                                std::string_view kind_word) {
  constexpr std::string_view kZero = "The configured limit was zero, so the new capture was retained";
  auto note_sentences = [](std::vector<std::string>& parts, const std::vector<std::string>& notes) {
    for (const auto& note : notes)
      parts.push_back(fmt::format("A history recovery copy remains at {}", note));
  };
  if (const auto* added = std::get_if<HistoryAdded>(&outcome)) {
    if (added->retained_paths.empty() && added->leftover_notes.empty() && !added->limit_was_zero)
      return std::nullopt;
    std::vector<std::string> parts;
    if (added->limit_was_zero) parts.emplace_back(kZero);
    if (!added->retained_paths.empty()) {
      parts.push_back(fmt::format("{} older history item(s) could not be cleaned up and remain indexed: {}",
                                  added->retained_paths.size(), fmt::join(added->retained_paths, ", ")));
    }
    note_sentences(parts, added->leftover_notes);
    // The parts carry no closing full stop, since joining puts ". " between them: a zero limit and
    // one retained item give two sentences in one text.
    return Notice{"History update warning", fmt::format("{}", fmt::join(parts, ". "))};
  }
  if (const auto* failed = std::get_if<HistoryRestoreFailed>(&outcome)) {
    std::vector<std::string> parts;
    if (failed->limit_was_zero) parts.emplace_back(kZero);
    parts.push_back(fmt::format(
        "The {} was saved, but cleanup failed for {} older item(s); their assets may be partially removed "
        "and "
        "their history entries could not be restored: {}. {}",
        kind_word, failed->retained_paths.size(), fmt::join(failed->retained_paths, ", "), failed->error));
    note_sentences(parts, failed->leftover_notes);
    return Notice{"History update failed", fmt::format("{}", fmt::join(parts, ". "))};
  }
  // Two alternatives remain at this point. A further one added to HistoryAddOutcome needs its own
  // branch above, otherwise std::get throws here.
  const std::string& error = std::holds_alternative<HistoryLoadFailed>(outcome)
                                 ? std::get<HistoryLoadFailed>(outcome).error
                                 : std::get<HistorySaveFailed>(outcome).error;
  return Notice{"History update failed",
                fmt::format("The {} was saved but could not be added to history: {}", kind_word, error)};
}

}  // namespace kestrova
