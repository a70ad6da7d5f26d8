// One keystroke in the settings search: the registry built anew and every row tested for visibility and
// against the query typed so far, as the settings window does on each key.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/settings/settings_registry.h"
#include "app/settings/settings_search.h"

namespace kestrova {
namespace {

void BM_SettingsSearchKeystroke(benchmark::State& state) {
  const std::string typed = "Shortcut VIDEO editor Pänel zoom";
  const SettingsConfig settings;
  std::size_t length = 0;
  std::size_t shown = 0;
  for (auto _ : state) {
    length = length % typed.size() + 1;
    const std::string query = typed.substr(0, length);
    const std::vector<SettingDescriptor> rows = build_settings_registry();
    for (const SettingDescriptor& row : rows) {
      if (setting_visible(row.visible_when, row.capability, settings) && setting_matches_query(row, query))
        ++shown;
    }
  }
  benchmark::DoNotOptimize(shown);
}
BENCHMARK(BM_SettingsSearchKeystroke)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrova
