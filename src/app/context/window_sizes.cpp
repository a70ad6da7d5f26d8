/*
 * Answers window size lookups from memory and rewrites the JSON file when a size changes. Both
 * store methods take lock_ and call load_once, so whichever runs first reads the file. A failed
 * read, parse or entry check gives an empty map instead of an error.
 */
#include "app/context/window_sizes.h"

#include <cmath>
#include <limits>
#include <system_error>

#include "app/config/config_dir.h"
#include "common/json/json.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/read_file.h"

namespace kestrova {
namespace {

std::optional<float> read_dimension(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  return value.get<float>();
}

std::optional<WindowSize> read_size(const Json& value) {
  std::optional<float> width, height;
  if (value.is_object()) {
    if (!value.contains("width") || !value.contains("height")) return std::nullopt;
    width = read_dimension(value["width"]);
    height = read_dimension(value["height"]);
  } else if (value.is_array() && value.size() == 2) {
    width = read_dimension(value[0]);
    height = read_dimension(value[1]);
  }
  // Also reached with both empty for any other shape, such as [800] or a string.
  if (!width || !height) return std::nullopt;
  return WindowSize{*width, *height};
}

bool nearly_equal(float a, float b) {
  // The tolerance is absolute, about 1.2e-7; floats above 1 lie at least that far apart, so there
  // it means equality.
  return std::fabs(a - b) < std::numeric_limits<float>::epsilon();
}

}  // namespace

std::filesystem::path window_state_path() {
  return config_dir() / "window-state.json";
}

WindowSizes load_window_sizes(const std::filesystem::path& file) {
  auto text = platform::read_file(file);
  if (!text) return {};
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->value.is_object()) return {};
  WindowSizes sizes;
  for (const auto& [key, value] : parsed->value.items()) {
    auto size = read_size(value);
    if (!size) return {};  // one bad entry voids the file
    sizes[key] = *size;
  }
  return sizes;
}

void WindowSizeStore::load_once() {
  if (loaded_) return;
  sizes_ = load_window_sizes(file_);
  // Set even when nothing could be read, so a missing file is not tried again.
  loaded_ = true;
}

std::optional<WindowSize> WindowSizeStore::window_size_for(std::string_view key) {
  std::lock_guard guard(lock_);
  load_once();
  auto entry = sizes_.find(key);
  if (entry == sizes_.end()) return std::nullopt;
  return entry->second;
}

void WindowSizeStore::store_window_size(std::string_view key, float width, float height) {
  // NaN passes both comparisons with 0, so isfinite has to catch it; rejecting before the lock
  // also spares the file read.
  if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return;
  std::lock_guard guard(lock_);
  load_once();
  if (auto entry = sizes_.find(key); entry != sizes_.end() && nearly_equal(entry->second.width, width) &&
                                     nearly_equal(entry->second.height, height)) {
    return;
  }
  sizes_[std::string(key)] = WindowSize{width, height};
  // Still under lock_, so two stores cannot write their files in the wrong order.
  Json file = Json::object();
  for (const auto& [name, size] : sizes_) file[name] = Json{{"width", size.width}, {"height", size.height}};
  // With an error code a filesystem failure does not throw; the new size then lives on in memory
  // for this run.
  std::error_code ignored;
  std::filesystem::create_directories(file_.parent_path(), ignored);
  (void)platform::write_file_atomically(file_, to_pretty_json(file, 2));
}

}  // namespace kestrova
