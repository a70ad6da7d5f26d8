#pragma once
// What application tests of the editor read back: a window's place by xdotool, and the attached layers
// stored in history.json.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include <QRect>

#include "app/annotation/editor_document.h"
#include "app/history/history_store.h"
#include "support/xvfb_server.h"

namespace kestrova::test {

// The first visible window named exactly `name`; empty when there is none.
inline std::string visible_window(const std::map<std::string, std::optional<std::string>>& env,
                                  const std::string& name) {
  const auto r = run_command({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}, env);
  return r.exit_code == 0 ? r.out.substr(0, r.out.find('\n')) : std::string();
}

// The window's rectangle on the screen.
inline QRect window_rect(const std::map<std::string, std::optional<std::string>>& env,
                         const std::string& id) {
  int left = 0, top = 0, width = 0, height = 0;
  std::istringstream lines(run_command({"xdotool", "getwindowgeometry", "--shell", id}, env).out);
  for (std::string line; std::getline(lines, line);) {
    std::sscanf(line.c_str(), "X=%d", &left);
    std::sscanf(line.c_str(), "Y=%d", &top);
    std::sscanf(line.c_str(), "WIDTH=%d", &width);
    std::sscanf(line.c_str(), "HEIGHT=%d", &height);
  }
  return {left, top, width, height};
}

// The layer of the index's first entry when it holds exactly one.
inline std::optional<ImageLayer> only_layer(const std::filesystem::path& index) {
  auto items = read_history_items(index);
  if (!items || items->empty() || !items->front().editor_state) return std::nullopt;
  const auto doc = read_editor_state(*items->front().editor_state);
  if (!doc || doc->layers.size() != 1) return std::nullopt;
  return doc->layers.front();
}

}  // namespace kestrova::test
