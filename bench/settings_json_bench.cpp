// Reading and writing config.json: the default file (read at every start) and a large library
// (hundreds of presets and custom backgrounds).

#include <benchmark/benchmark.h>

#include "app/config/settings_json.h"

namespace kestrova {
namespace {

// Builds the same settings for the same count, so runs can be compared and the read, parse and
// write cases share one input. Each round adds a preset and a custom background, so 500 gives 500
// presets, 250 gradient backgrounds and 250 image backgrounds.
SettingsConfig large_config(int count) {
  SettingsConfig c;
  for (int i = 0; i < count; ++i) {
    std::string id = "item-" + std::to_string(i);
    WallpaperPreset p;
    p.id = id;
    p.name = "Preset number " + std::to_string(i);
    p.gradient = GradientOption{id, {"#FF3B30", "#5856D6", "#34C759"}, 135.5};
    p.background_image = "/home/user/Pictures/wallpapers/background-" + std::to_string(i) + ".png";
    p.background_blur = 12.25;
    p.padding = 64.0;
    p.corners = 12.0;
    p.shadow = 0.35;
    p.spacing = 8.0;
    p.window_frame = WindowFrameSettings{"macos-dark"};
    c.wallpaper.presets.push_back(std::move(p));
    // Even numbers get a gradient and odd ones an image, so both kinds of background data are
    // written and read.
    if (i % 2 == 0) {
      c.wallpaper.custom_backgrounds.push_back(
          {id, GradientBackgroundData{id, {"#000000", "#FFFFFF"}, 90.0}});
    } else {
      c.wallpaper.custom_backgrounds.push_back(
          {id, ImageBackgroundData{"/home/user/Pictures/backgrounds/" + id + ".jpg"}});
    }
  }
  c.wallpaper.custom_gradients = std::vector<CustomGradient>{{"g", {"#101010", "#F0F0F0"}, 45.0, "Grey"}};
  // Names the first preset made above, which exists only when count is at least 1.
  c.wallpaper.default_preset_id = "item-0";
  return c;
}

void BM_ReadDefaultFile(benchmark::State& state) {
  // The text comes from the writer itself and is made before the loop, so only reading it is
  // timed.
  const std::string text = write_settings(SettingsConfig{});
  for (auto _ : state) {
    auto config = read_settings(text);
    // Keeps the compiler from dropping a result that nothing else uses. The config is also
    // destroyed inside the loop, so freeing it is part of the time.
    benchmark::DoNotOptimize(config);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadDefaultFile)->Unit(benchmark::kMicrosecond);

void BM_WriteDefaultFile(benchmark::State& state) {
  const SettingsConfig config;
  for (auto _ : state) {
    std::string text = write_settings(config);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteDefaultFile)->Unit(benchmark::kMicrosecond);

void BM_ReadLargeFile(benchmark::State& state) {
  const std::string text = write_settings(large_config(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto config = read_settings(text);
    benchmark::DoNotOptimize(config);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  // Shows how large the text is for this count, to set the time against.
  state.counters["file_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadLargeFile)->Arg(500)->Unit(benchmark::kMillisecond);

// The share of the JSON parse itself in reading the large file.
void BM_ParseLargeFileOnly(benchmark::State& state) {
  // The same text as in BM_ReadLargeFile for an equal argument, so the two times can be compared
  // directly; keep both at 500.
  const std::string text = write_settings(large_config(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto parsed = parse_json(text);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ParseLargeFileOnly)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_WriteLargeFile(benchmark::State& state) {
  const SettingsConfig config = large_config(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = write_settings(config);
    // The config does not change between rounds, so the last size stands for every round in the
    // byte total below.
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteLargeFile)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova
