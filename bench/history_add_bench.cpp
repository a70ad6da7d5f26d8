// One capture added to a history of 100, 1,000 and 10,000 screenshot entries at its limit: the index read,
// the new entry, the oldest one trimmed (its file already gone) and the index written back safely, in a
// real configuration folder.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/history/history_store.h"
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

}  // namespace
}  // namespace kestrova
