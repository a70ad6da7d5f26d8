#pragma once
// Sizes of resizable windows remembered across runs, by window key ("screenshot-editor", ...), in
// "window-state.json" of the configuration directory: {"key": {"width": w, "height": h}}, pretty-printed.
// A size may also be read as [w, h]. An unreadable file, or one with any invalid entry, counts as empty
// and is replaced by the next store.
//
// Any thread: the map is read from the file once, on first use, and kept behind the store's lock.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

struct WindowSize {
  float width = 0;   // logical pixels
  float height = 0;  // logical pixels
  bool operator==(const WindowSize&) const = default;
};

using WindowSizes = std::map<std::string, WindowSize, std::less<>>;

// config_dir() / "window-state.json".
[[nodiscard]] std::filesystem::path window_state_path();

// The sizes in `file`; empty when it is missing, unreadable or not entirely valid.
[[nodiscard]] WindowSizes load_window_sizes(const std::filesystem::path& file);

class WindowSizeStore {
 public:
  explicit WindowSizeStore(std::filesystem::path file) : file_(std::move(file)) {}

  [[nodiscard]] std::optional<WindowSize> window_size_for(std::string_view key);
  // Ignores sizes that are not finite and positive. Writes the whole file (creating the directory) only
  // when the size differs from the stored one; write failures are ignored.
  void store_window_size(std::string_view key, float width, float height);

 private:
  void load_once();  // under lock_

  const std::filesystem::path file_;
  std::mutex lock_;
  bool loaded_ = false;  // guarded by lock_
  WindowSizes sizes_;    // guarded by lock_
};

}  // namespace kestrova
