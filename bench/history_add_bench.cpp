// One capture added to a history of 100, 1,000 and 10,000 screenshot entries at its limit: the index read,
// the new entry, the oldest one trimmed (its file already gone) and the index written back safely, in a
// real configuration folder. Then one entry deleted from a 10,000-entry index and the whole index cleared,
// with real capture files removed (the ownership check against every other entry included). And an
// editor's persist into an index of about 20 MB, mostly documents with embedded pictures.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/annotation/editor_document.h"
#include "app/history/history_store.h"
#include "support/small_files.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

HistoryItem screenshot(std::int64_t n, const std::filesystem::path& dir) {
  return HistoryItem{.id = "bench-" + std::to_string(n),
                     .timestamp = 1'700'000'000'000 + n,
                     .original_path = (dir / ("Screenshot " + std::to_string(n) + ".png")).string(),
                     .type = HistoryItemKind::Screenshot,
                     .editor_state = std::nullopt,
                     .duration = std::nullopt};
}

void BM_AddCaptureToHistory(benchmark::State& state) {
  const auto entries = static_cast<std::int64_t>(state.range(0));
  test::TempDir dir;
  std::vector<HistoryItem> items;
  for (std::int64_t n = 0; n < entries; ++n) items.push_back(screenshot(n, dir.path()));
  if (!write_history_items(history_json_path(dir.path()), items)) {
    state.SkipWithError("could not write the index");
    return;
  }
  HistoryStore store(dir.path());
  std::int64_t next = entries;
  for (auto _ : state) {
    const HistoryAddOutcome outcome =
        store.add_capture_to_history(screenshot(next++, dir.path()), static_cast<std::uint64_t>(entries));
    if (!std::holds_alternative<HistoryAdded>(outcome)) {
      state.SkipWithError("the add failed");
      break;
    }
  }
}
BENCHMARK(BM_AddCaptureToHistory)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A 10,000-entry index whose capture files exist.
bool make_history(const std::filesystem::path& dir, std::int64_t entries) {
  std::vector<HistoryItem> items;
  for (std::int64_t n = entries - 1; n >= 0; --n) {
    items.push_back(screenshot(n, dir));
    test::write_text_file(items.back().original_path, "png");
  }
  return write_history_items(history_json_path(dir), items).has_value();
}

void BM_DeleteHistoryItem(benchmark::State& state) {
  test::TempDir dir;
  if (!make_history(dir.path(), 10'000)) {
    state.SkipWithError("could not write the index");
    return;
  }
  HistoryStore store(dir.path());
  std::int64_t next = 0;  // the oldest first: each delete reads and writes an index of about 10,000
  for (auto _ : state) {
    if (store.delete_history_item("bench-" + std::to_string(next++)).kind !=
        HistoryDeleteOutcome::Kind::Deleted) {
      state.SkipWithError("the delete failed");
      break;
    }
  }
}
BENCHMARK(BM_DeleteHistoryItem)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_ClearHistory(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    test::TempDir dir;
    const bool made = make_history(dir.path(), 10'000);
    HistoryStore store(dir.path());
    state.ResumeTiming();
    const auto cleared = store.clear_history();
    if (!made || !cleared || !cleared->kept.empty()) {
      state.SkipWithError("the clear failed");
      break;
    }
  }
}
BENCHMARK(BM_ClearHistory)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// An editor document holding one attached picture of `bytes` base64 characters, told apart by `n`.
Json document_with_picture(std::int64_t n, std::size_t bytes) {
  PersistedEditorState doc;
  doc.layers.push_back(ImageLayer{.id = "layer-" + std::to_string(n),
                                  .image_url = "data:image/png;base64," + std::string(bytes, 'A'),
                                  .natural_width = 640,
                                  .natural_height = 480});
  return write_editor_state(doc);
}

// The persist an editor does after a burst of edits: its entry's document replaced in a history.json of
// about 20 MB (200 entries holding a 100 KB picture each), synced. Argument 0: the store wrote the index
// last, so it knows where each entry stands; 1: the index was rewritten elsewhere before each persist, so
// the store reads and parses it whole first.
void BM_PersistBesideLargeHistory(benchmark::State& state) {
  const bool changed_elsewhere = state.range(0) == 1;
  test::TempDir dir;
  std::vector<HistoryItem> items;
  for (std::int64_t n = 0; n < 200; ++n) {
    items.push_back(screenshot(n, dir.path()));
    items.back().editor_state = document_with_picture(n, 100'000);
  }
  const auto index = history_json_path(dir.path());
  if (!write_history_items(index, items)) {
    state.SkipWithError("could not write the index");
    return;
  }
  state.counters["index_bytes"] = static_cast<double>(std::filesystem::file_size(index));
  HistoryStore store(dir.path());
  const std::string path = items[100].original_path;
  std::int64_t edit = 1000;
  // An editor's first persist of the run reads the index; the timed ones follow it.
  if (!changed_elsewhere && store.update_editor_state(path, document_with_picture(edit++, 100'000), {}) !=
                                EditorStateWrite::Written) {
    state.SkipWithError("the first persist failed");
    return;
  }
  for (auto _ : state) {
    if (changed_elsewhere) {
      state.PauseTiming();
      const bool rewritten = write_history_items(index, items).has_value();
      state.ResumeTiming();
      if (!rewritten) {
        state.SkipWithError("could not rewrite the index");
        break;
      }
    }
    const Json doc = document_with_picture(edit++, 100'000);
    if (store.update_editor_state(path, doc, [] { return true; }) != EditorStateWrite::Written) {
      state.SkipWithError("the persist failed");
      break;
    }
  }
}
BENCHMARK(BM_PersistBesideLargeHistory)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(3);

}  // namespace
}  // namespace kestrova
