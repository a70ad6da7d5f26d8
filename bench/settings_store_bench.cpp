// The settings store: what a change costs the thread that makes it, and what one save costs the writer
// (protect the credentials, serialise, write config.json.tmp, fsync, rename, fsync the directory).

#include <cstdlib>

#include <benchmark/benchmark.h>

#include "app/config/settings_store.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

void BM_UpdateSettings(benchmark::State& state) {
  test::TempDir temp;
  ::setenv("KESTROVA_CONFIG_DIR", temp.path().c_str(), 1);
  auto store = load_settings();
  if (!store) {
    state.SkipWithError("load failed");
    return;
  }
  bool on = false;
  for (auto _ : state) {
    update_settings(*store, [&](SettingsConfig& c) { c.screenshot.show_preview = (on = !on); });
  }
  flush_settings(*store);
}
BENCHMARK(BM_UpdateSettings);

void BM_SettingsSnapshot(benchmark::State& state) {
  test::TempDir temp;
  ::setenv("KESTROVA_CONFIG_DIR", temp.path().c_str(), 1);
  auto store = load_settings();
  if (!store) {
    state.SkipWithError("load failed");
    return;
  }
  for (auto _ : state) {
    SettingsConfig copy = settings_snapshot(*store);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_SettingsSnapshot);

// range(0): 0 the default record, 1 with an S3 secret and two REST header credentials.
void BM_SaveSettings(benchmark::State& state) {
  test::TempDir temp;
  ::setenv("KESTROVA_CONFIG_DIR", temp.path().c_str(), 1);
  const SecretStoreMode mode = select_secret_store_mode(temp.path());
  SettingsConfig record;
  if (state.range(0) == 1) {
    record.cloud.s3.secret_access_key = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    record.cloud.rest.headers = {{"Authorization", "Bearer 0123456789abcdef"}, {"X-Api-Key", "k-42"}};
  }
  CredentialCache cache;
  const std::filesystem::path path = temp.path() / "config.json";
  for (auto _ : state) {
    if (!save_settings(record, cache, mode, path)) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveSettings)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrova
