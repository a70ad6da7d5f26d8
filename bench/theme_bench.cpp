// Costs the user feels on a theme switch and on every settings save.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "app/config/credential_protection.h"
#include "app/theme/theme.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

// A theme switch: the palette of the new theme plus the kit theme (colour roles and every style variant).
void BM_ApplyTheme(benchmark::State& state) {
  bool light = false;
  for (auto _ : state) {
    apply_theme(light ? ThemeMode::Light : ThemeMode::Dark, "catppuccin");
    light = !light;
  }
}
BENCHMARK(BM_ApplyTheme)->Unit(benchmark::kMicrosecond);

void BM_BuildThemePalette(benchmark::State& state) {
  const ColorTheme& theme = find_color_theme("gruvbox");
  for (auto _ : state) benchmark::DoNotOptimize(build_theme_palette(theme.dark, ThemeMode::Dark));
}
BENCHMARK(BM_BuildThemePalette)->Unit(benchmark::kMicrosecond);

// A typical credential: an S3 secret access key of 40 characters, encrypted afresh (a changed value).
const std::string kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

void BM_ProtectCredentialIsolated(benchmark::State& state) {
  const SecretStoreMode mode = IsolatedMode{load_master_key("/nonexistent").value()};
  for (auto _ : state) benchmark::DoNotOptimize(protect_credential(kSecret, std::nullopt, mode));
}
BENCHMARK(BM_ProtectCredentialIsolated)->Unit(benchmark::kMicrosecond);

// Os mode with the key file (cached after the first read, as in a running application).
void BM_ProtectCredentialUserKeyFile(benchmark::State& state) {
  test::TempDir dir;
  const SecretStoreMode mode =
      OsMode{platform::make_user_key_store(dir.path(), platform::SecretServiceUse::Skip)};
  for (auto _ : state) benchmark::DoNotOptimize(protect_credential(kSecret, std::nullopt, mode));
}
BENCHMARK(BM_ProtectCredentialUserKeyFile)->Unit(benchmark::kMicrosecond);

void BM_DecryptCredentialIsolated(benchmark::State& state) {
  const SecretStoreMode mode = IsolatedMode{load_master_key("/nonexistent").value()};
  const std::string stored = encrypt_credential(kSecret, mode).value();
  for (auto _ : state) benchmark::DoNotOptimize(decrypt_credential(stored, mode));
}
BENCHMARK(BM_DecryptCredentialIsolated)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrova
